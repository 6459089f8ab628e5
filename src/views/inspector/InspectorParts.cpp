/*
 * Builds the display widgets the inspector's panes are put together from, and draws symbols into
 * button icons. The label rows keep no data of their own: what they return is read back from their
 * labels. The storage section keeps the last three numbers it was given, and a change of language
 * or palette feeds them through setSizes again. Its bar segments, dots, labels and values are tied
 * together by position alone, in the order of allGeneratedKinds() with the original media last.
 */
#include "views/inspector/InspectorParts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include "model/Formatting.h"
#include "model/Localization.h"

namespace moravela {

namespace {

// English lookup keys, translated in retranslate(). Their order has to follow allGeneratedKinds(),
// because setSizes() fills the value beside label i from kind i; a swapped pair would show sizes
// under the wrong name.
const char* const kLegendLabels[] = {"Render Files", "Cache & Analysis", "Optimized Media",
                                     "Proxy Media"};

// The filled circle of the last legend row, in the brand gradient.
class GradientDot final : public QWidget {
  public:
    explicit GradientDot(QWidget* parent) : QWidget(parent) {
        setFixedSize(StatusDot::diameter, StatusDot::diameter);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient = Brand::gradient();
        // In this mode the gradient's coordinates run from 0 to 1 across the drawn shape, so the
        // whole gradient fits into the dot whatever its diameter.
        gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawEllipse(QRectF(rect()));
    }
};

}  // namespace

SectionTitle::SectionTitle(const QString& text, QWidget* parent) : QLabel(parent) {
    QFont font = Brand::titleFont(11, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    setFont(font);
    QPalette p = palette();
    // The tone is resolved once, against the palette of this moment. A heading that must follow a
    // later palette change has to be made anew, as InspectorView does.
    p.setColor(QPalette::WindowText, Brand::muted().resolve(p));
    setPalette(p);
    setTitle(text);
}

void SectionTitle::setTitle(const QString& text) {
    setText(text.toUpper());
}

InfoRow::InfoRow(const QString& label, const QString& value, QWidget* parent)
    : QWidget(parent), label_(new QLabel(label, this)), value_(new QLabel(value, this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    label_->setFont(Brand::calloutFont());
    // A palette role instead of a fixed colour, so the label follows a palette change without any
    // code here.
    label_->setForegroundRole(QPalette::PlaceholderText);
    // Both sides wrap: in the inspector's fixed width a long label or value (French, German)
    // goes onto a second line instead of being cut.
    label_->setWordWrap(true);
    value_->setFont(Brand::calloutFont());
    value_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    value_->setWordWrap(true);
    value_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Equal stretch gives each side half of the width left after the spacing, and the top
    // alignment keeps first lines level when one side wraps.
    row->addWidget(label_, 1, Qt::AlignTop);
    row->addWidget(value_, 1, Qt::AlignTop);
}

void InfoRow::setLabel(const QString& label) {
    label_->setText(label);
}

void InfoRow::setValue(const QString& value) {
    value_->setText(value);
}

void InfoRow::setHelp(const QString& help) {
    setToolTip(help);
    value_->setToolTip(help);
}

QString InfoRow::label() const {
    return label_->text();
}

QString InfoRow::value() const {
    return value_->text();
}

// Builds five legend rows: four with a dot that setSizes() colours later, and a fifth with the
// gradient dot, which needs no colour and so is not kept in dots_.
StorageSection::StorageSection(QWidget* parent)
    : QWidget(parent), title_(new SectionTitle(QString(), this)), bar_(new StorageBar(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(title_);
    column->addWidget(bar_);
    for (int i = 0; i < 5; ++i) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        if (i < 4) {
            auto* dot = new StatusDot(QColor(), this);
            dots_.push_back(dot);
            row->addWidget(dot, 0, Qt::AlignVCenter);
        } else {
            row->addWidget(new GradientDot(this), 0, Qt::AlignVCenter);
        }
        auto* label = new QLabel(this);
        label->setFont(Brand::calloutFont());
        auto* value = new QLabel(this);
        value->setFont(Brand::calloutFont());
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(label, 0, Qt::AlignVCenter);
        row->addStretch(1);
        row->addWidget(value, 0, Qt::AlignVCenter);
        labels_.push_back(label);
        values_.push_back(value);
        column->addLayout(row);
    }
    // Has to come after the loop: both calls reach into the row lists by fixed index, up to 4 for
    // labels and values and up to 3 for dots.
    retranslate();
    setSizes({}, 0, 0);
}

QColor StorageSection::kindColor(GeneratedKind kind, const QPalette& palette) {
    const bool dark = SystemColors::isDark(palette);
    switch (kind) {
        case GeneratedKind::render:
            return SystemColors::orange(palette);
        case GeneratedKind::cache:
            return dark ? QColor(255, 214, 10) : QColor(255, 204, 0);
        case GeneratedKind::optimized:
            return dark ? QColor(191, 90, 242) : QColor(175, 82, 222);
        case GeneratedKind::proxy:
            return dark ? QColor(64, 200, 224) : QColor(48, 176, 199);
    }
    // Reached only by a value outside the four kinds; it has no default case, so a compiler can
    // warn when a new kind is left out.
    return SystemColors::secondary(palette);
}

QList<StorageBar::Segment> StorageSection::segments(const GeneratedSizes& generated,
                                                    qint64 original, const QPalette& palette) {
    QList<StorageBar::Segment> list;
    for (GeneratedKind kind : allGeneratedKinds()) {
        list.push_back({rawValue(kind), generated.size(kind), kindColor(kind, palette), {}});
    }
    // The original media has both a plain colour and a brush, matching the gradient dot of its
    // legend row; the generated kinds pass an empty brush.
    list.push_back({QStringLiteral("original"), original, Brand::blue(),
                    QBrush(Brand::soft(Qt::LeftToRight))});
    return list;
}

qint64 StorageSection::barTotal(const GeneratedSizes& generated, qint64 original, qint64 total) {
    const qint64 parts =
        generated.render + generated.cache + generated.optimized + generated.proxy + original;
    // With parts of 30, 10, 0, 0 and 50 the sum is 90: a total of 80 gives 90, while a total of
    // 120 stays 120 and leaves 30 that no segment covers.
    return std::max(total, parts);
}

QString StorageSection::legendValue(qint64 bytes) {
    return bytes <= 0 ? QStringLiteral("\u2014") : byteCountText(bytes);
}

// Keeps the numbers before drawing, so that retranslate() and changeEvent() can repeat the call
// without their caller.
void StorageSection::setSizes(const GeneratedSizes& generated, qint64 original, qint64 total) {
    generated_ = generated;
    original_ = original;
    total_ = total;
    bar_->setSegments(segments(generated, original, palette()),
                      barTotal(generated, original, total));
    const QList<GeneratedKind>& kinds = allGeneratedKinds();
    for (int i = 0; i < kinds.size(); ++i) {
        dots_[i]->setColor(kindColor(kinds[i], palette()));
        values_[i]->setText(legendValue(generated.size(kinds[i])));
    }
    values_[4]->setText(legendValue(original));
}

void StorageSection::retranslate() {
    title_->setTitle(moravela::tr("Storage"));
    for (int i = 0; i < 4; ++i) {
        labels_[i]->setText(moravela::tr(kLegendLabels[i]));
    }
    labels_[4]->setText(moravela::tr("Media copied in library"));
    // Passes the kept numbers back in, so the value texts are also written again and not just the
    // labels.
    setSizes(generated_, original_, total_);
}

QStringList StorageSection::legendValues() const {
    QStringList texts;
    for (const QLabel* value : values_) {
        texts << value->text();
    }
    return texts;
}

void StorageSection::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) {
        // The segment and dot colours were computed from the old palette and are plain values, so
        // they have to be worked out again.
        setSizes(generated_, original_, total_);
    }
    QWidget::changeEvent(event);
}

// Draws the symbol at normal and double density, so a size of 16 gives pixmaps of 16 and 32
// pixels. The colour is baked in, so an icon does not follow a palette change.
QIcon symbolIcon(Symbol symbol, const QColor& color, int size) {
    QIcon icon;
    for (const qreal ratio : {1.0, 2.0}) {
        QPixmap pixmap(QSize(size, size) * ratio);
        // Set before painting: the painter then works in logical units, and the same rectangle of
        // size by size fills both pixmaps.
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        paintSymbol(painter, symbol, QRectF(0, 0, size, size), color);
        // Ends the painting before the pixmap is handed to the icon, which must get the finished
        // drawing.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace moravela
