/*
 * Builds a centred column that stands in for an empty catalog and starts a scan from its button.
 * The store drives the button's enabled state through scanningChanged, and a language change
 * refills the texts. The store is held by reference, so it must outlive the view.
 */
#include "views/common/EmptyCatalogView.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "views/common/Brand.h"
#include "views/common/Styles.h"

namespace moravela {

EmptyCatalogView::EmptyCatalogView(CatalogStore& store, QWidget* parent)
    : QWidget(parent),
      store_(store),
      title_(new QLabel(this)),
      description_(new QLabel(this)),
      scan_(new QPushButton(this)) {
    setObjectName(QStringLiteral("emptyCatalog"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(10);
    // This stretch and its equal at the end share the spare height, which keeps the column
    // vertically centred.
    column->addStretch(1);
    auto* mark = new VelunarMark(72, this);
    column->addWidget(mark, 0, Qt::AlignHCenter);
    title_->setFont(Brand::titleFont(24, QFont::DemiBold));
    title_->setAlignment(Qt::AlignCenter);
    column->addWidget(title_);
    description_->setWordWrap(true);
    description_->setAlignment(Qt::AlignCenter);
    description_->setForegroundRole(QPalette::PlaceholderText);
    description_->setFixedWidth(460);
    column->addWidget(description_, 0, Qt::AlignHCenter);
    column->addSpacing(6);
    MoraButtonStyle::apply(scan_, false);
    column->addWidget(scan_, 0, Qt::AlignHCenter);
    column->addStretch(1);

    // The scanning state is asked again at the click, so a scan already running is not started
    // twice even if the button is still enabled.
    connect(scan_, &QPushButton::clicked, this, [this] {
        if (!store_.isScanning()) {
            store_.scanAll();
        }
    });
    connect(&store_, &CatalogStore::scanningChanged, this,
            [this] { scan_->setEnabled(!store_.isScanning()); });
    connect(&Lang::shared(), &Lang::languageChanged, this, &EmptyCatalogView::retranslate);
    // The signal reports only later changes, so a view built during a scan needs this first
    // reading.
    scan_->setEnabled(!store_.isScanning());
    retranslate();
}

void EmptyCatalogView::retranslate() {
    title_->setText(moravela::tr("No libraries yet"));
    description_->setText(
        moravela::tr("Moravela searches your Mac and every connected disk for Final Cut Pro "
                     "libraries, and remembers them when a disk is unplugged."));
    scan_->setText(moravela::tr("Scan Disks"));
}

}  // namespace moravela
