#pragma once

#include <QString>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace moravela {

// The system's text for an error number (errno), as the user reads it after a file name and
// ": ". Thread-safe.
QString systemErrorText(int code);

namespace detail {
// The text of an error of our own, by the `message` overload declared beside its enum.
template <typename E>
QString describeError(int code) {
    return message(static_cast<E>(code));
}
}  // namespace detail

// Why an operation failed: one of our own errors (a value of any error enum that has a
// `QString message(E)` beside it), a system error (errno) with the system's text, or a text
// alone. message() is what the user sees.
class Failure {
  public:
    template <typename E>
    requires std::is_enum_v<E> Failure(E error)  // NOLINT: an error of our own is a failure
        : domain_(&domainTag<E>),
          code_(static_cast<int>(error)),
          describe_(&detail::describeError<E>) {}

    static Failure system(int code);
    static Failure text(const QString& message);

    // The error of that enum, none for a failure of another kind.
    template <typename E>
    requires std::is_enum_v<E> std::optional<E> error()
    const {
        if (domain_ != &domainTag<E>) {
            return std::nullopt;
        }
        return static_cast<E>(code_);
    }
    // The errno value of a system error, 0 for every other failure.
    int systemError() const { return systemError_; }
    QString message() const { return describe_ != nullptr ? describe_(code_) : text_; }

    template <typename E>
    requires std::is_enum_v<E>
    bool operator==(E error) const { return this->error<E>() == error; }

  private:
    Failure() = default;
    // One address per enum type tells the enums apart without run-time type information.
    template <typename E>
    static inline const char domainTag = 0;

    const char* domain_ = nullptr;
    int code_ = 0;
    QString (*describe_)(int) = nullptr;
    int systemError_ = 0;
    QString text_;
};

// The value of an operation that succeeded, or its failure. Engines return it instead of
// throwing; no exception leaves an engine.
template <typename T>
class Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
    Result(Failure failure)                                                // NOLINT
        : state_(std::in_place_index<1>, std::move(failure)) {}
    template <typename E>
    requires std::is_enum_v<E> Result(E error)  // NOLINT
        : state_(std::in_place_index<1>, Failure(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const { return std::get<0>(state_); }
    T& value() { return std::get<0>(state_); }
    const T& operator*() const { return value(); }
    const T* operator->() const { return &value(); }
    const Failure& failure() const { return std::get<1>(state_); }

  private:
    std::variant<T, Failure> state_;
};

// The value of a success that has nothing to say: Result<Done>.
struct Done {
    bool operator==(const Done&) const = default;
};

}  // namespace moravela
