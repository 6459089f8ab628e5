#pragma once

#include <QWidget>

#include "model/Settings.h"

class QButtonGroup;
class QPushButton;

namespace moravela {

// The switch between the two modes: two exclusive checkable buttons, "Check-up" and
// "Advanced". Choosing one stores "appMode" at once; a value stored elsewhere shows at once.
class ModePicker final : public QWidget {
    Q_OBJECT
  public:
    explicit ModePicker(QWidget* parent = nullptr);

    QPushButton* button(AppMode mode) const;

  private:
    void showStored();
    void retranslate();

    QButtonGroup* group_;
    QPushButton* checkup_;
    QPushButton* advanced_;
};

}  // namespace moravela
