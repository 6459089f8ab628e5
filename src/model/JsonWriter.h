#pragma once

#include <QByteArray>
#include <QString>
#include <string_view>
#include <vector>

#include "model/RecordFile.h"

namespace moravela {

// Writes JSON text straight into bytes, in exactly the layout and escaping QJsonDocument
// writes (four spaces per level, or compact), for record files too large to go through a
// QJsonObject first: building one for a catalog of 200,000 media issues costs more than the
// whole encoding. Members come out in the order they are given, so a record file's writer
// gives them sorted, as QJsonObject keeps them.
class JsonWriter final {
  public:
    // escapedSlashes writes every "/" of a text as "\/", as the catalog file has them.
    explicit JsonWriter(RecordFile::Layout layout, bool escapedSlashes = false);

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // A member's name; the value follows. Names are plain ASCII without escapes.
    void key(std::string_view name);

    void value(const QString& text);
    void value(qint64 number);
    void value(int number) { value(qint64(number)); }
    void value(bool flag);

    // The text, once the outermost container is closed; the writer is empty afterwards.
    QByteArray take();

  private:
    struct Level {
        bool object = false;
        bool empty = true;
    };

    // The separator and indentation before an element of the current container.
    void element();
    void open(char bracket, bool object);
    void close(char bracket);
    void indent(size_t levels);
    char* grow(qsizetype bytes);
    void append(std::string_view bytes);

    QByteArray out_;
    qsizetype used_ = 0;
    std::vector<Level> levels_;
    bool pretty_;
    bool escapedSlashes_;
    bool afterKey_ = false;
};

}  // namespace moravela
