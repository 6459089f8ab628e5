#pragma once

#include <openssl/evp.h>
#include <QByteArray>
#include <QString>

namespace moravela {

// Incremental SHA-256 through OpenSSL's EVP interface, which uses the processor's SHA
// instructions where it has them. The digest is written as lower-case hexadecimal.
class Sha256 final {
  public:
    Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(ctx_); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, size_t size) { EVP_DigestUpdate(ctx_, data, size); }
    QString hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(ctx_, digest, &length);
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toHex());
    }

  private:
    EVP_MD_CTX* ctx_;
};

}  // namespace moravela
