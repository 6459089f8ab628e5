#pragma once

#include <QMainWindow>

namespace moravela {

// The application's one main window. Its title stays in English whatever the interface
// language.
class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

private:
    void buildMenus();
};

}  // namespace moravela
