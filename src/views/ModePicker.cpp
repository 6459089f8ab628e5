/*
 * Shows the two modes as a pair of exclusive buttons tied to the stored setting in both
 * directions. A click stores the mode, and a change of the setting from elsewhere checks the
 * matching button. Checking a button from code does not emit idClicked, so the two directions
 * cannot set each other off endlessly.
 */
#include "views/ModePicker.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>

#include "model/Localization.h"

namespace moravela {

ModePicker::ModePicker(QWidget* parent)
    : QWidget(parent),
      group_(new QButtonGroup(this)),
      checkup_(new QPushButton(this)),
      advanced_(new QPushButton(this)) {
    setObjectName(QStringLiteral("modePicker"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (QPushButton* button : {checkup_, advanced_}) {
        button->setCheckable(true);
        button->setAutoDefault(false);
        // Reachable with Tab, while a mouse click leaves the focus where it was.
        button->setFocusPolicy(Qt::TabFocus);
        row->addWidget(button);
    }
    group_->setExclusive(true);
    // The ids are the enum values themselves, which lets the click handler cast an id straight
    // back to a mode.
    group_->addButton(checkup_, static_cast<int>(AppMode::checkup));
    group_->addButton(advanced_, static_cast<int>(AppMode::advanced));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(group_, &QButtonGroup::idClicked, this, [](int id) {
        const auto mode = static_cast<AppMode>(id);
        // A click on the mode already in force is skipped, unless no appMode key exists yet: then
        // it is written, turning the implied mode into a stored choice.
        if (storedAppMode() != mode || !Settings::contains(QStringLiteral("appMode"))) {
            storeAppMode(mode);
        }
    });
    connect(&Settings::notifier(), &Settings::Notifier::changed, this, [this](const QString& key) {
        if (key == QLatin1String("appMode")) {
            showStored();
        }
    });
    connect(&Lang::shared(), &Lang::languageChanged, this, &ModePicker::retranslate);
    retranslate();
    showStored();
}

QPushButton* ModePicker::button(AppMode mode) const {
    return mode == AppMode::advanced ? advanced_ : checkup_;
}

void ModePicker::showStored() {
    // The exclusive group unchecks the other button.
    button(storedAppMode())->setChecked(true);
}

void ModePicker::retranslate() {
    checkup_->setText(moravela::tr("Check-up"));
    advanced_->setText(moravela::tr("Advanced"));
    setToolTip(
        moravela::tr("Check-up guides you one library at a time. Advanced shows the full "
                     "list with every tool."));
    setAccessibleName(moravela::tr("Mode"));
}

}  // namespace moravela
