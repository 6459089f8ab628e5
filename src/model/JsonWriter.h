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

    // The indented layout of Foundation's JSON encoder, which the catalog export keeps so that
    // tools written for its files read ours: two spaces per level, " : " between a member's
    // name and its value, every "/" written "\/", an empty container as "[]" or "{}", and no
    // line break at the end. Texts are escaped as in the other layouts.
    static JsonWriter foundationIndented();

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
    // What sets one layout apart from another.
    struct Shape {
        qsizetype indentWidth = 0;    // spaces per level; none writes everything on one line
        std::string_view afterName;   // between a member's name and its value
        bool emptyOnOneLine = false;  // an empty container without a line break inside
        bool finalLineBreak = false;
        bool escapedSlashes = false;
    };

    explicit JsonWriter(const Shape& shape);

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
    Shape shape_;
    bool afterKey_ = false;
};

}  // namespace moravela
