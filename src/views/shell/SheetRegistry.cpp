/*
 * Maps each kind of sheet to the function that builds its dialog and falls back to a plain
 * placeholder dialog, so a request for a sheet gets a dialog whether or not its kind is
 * registered. The shared registry is filled before its first caller receives it.
 */
#include "views/shell/SheetRegistry.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/Localization.h"
#include "views/common/Brand.h"

namespace moravela {

SheetRegistry& SheetRegistry::shared() {
    // Created once and never deleted, so it stays usable while other static objects are being
    // destroyed at exit.
    static SheetRegistry* registry = [] {
        auto* r = new SheetRegistry;
        registerFeatureSheets(*r);
        return r;
    }();
    return *registry;
}

void SheetRegistry::add(ActiveSheet::Kind kind, SheetFactory factory) {
    // insert replaces an existing entry, so the last factory added for a kind wins.
    factories_.insert(static_cast<int>(kind), std::move(factory));
}

void SheetRegistry::remove(ActiveSheet::Kind kind) {
    factories_.remove(static_cast<int>(kind));
}

SheetFactory SheetRegistry::factory(ActiveSheet::Kind kind) const {
    // A kind without an entry yields an empty function, which make tests before calling.
    return factories_.value(static_cast<int>(kind));
}

QDialog* SheetRegistry::make(CatalogStore& store, const ActiveSheet& sheet, QWidget* parent) const {
    if (const SheetFactory build = factory(sheet.kind)) {
        // A factory may decline by returning null; the placeholder then takes over, so callers
        // need no null check.
        if (QDialog* dialog = build(store, sheet, parent)) {
            return dialog;
        }
    }
    return new PlaceholderSheet(sheet, parent);
}

PlaceholderSheet::PlaceholderSheet(const ActiveSheet& sheet, QWidget* parent)
    : QDialog(parent), close_(new QPushButton(this)) {
    setObjectName(QStringLiteral("placeholderSheet"));
    setWindowTitle(QStringLiteral("Moravela"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    auto* title = new QLabel(this);
    title->setFont(Brand::titleFont(17));
    title->setTextFormat(Qt::PlainText);
    title->setText(sheet.id());
    auto* note = new QLabel(this);
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    note->setText(moravela::tr("This tool is not available yet."));
    column->addWidget(title);
    column->addWidget(note);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    close_->setText(moravela::tr("Close"));
    close_->setDefault(true);
    buttons->addWidget(close_);
    column->addLayout(buttons);
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);
    setMinimumWidth(420);
}

}  // namespace moravela
