#pragma once

#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace moravela::test {

// Points HOME, the XDG folders and the settings at a fresh temporary folder for the whole
// test process, so no test ever reads or writes the real user's files.
void isolateUserFolders();

// A fresh temporary home for one test: application support, settings and movies folders
// all live below it while the object exists; the previous ones come back afterwards.
class TempHome final {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    QString path() const { return dir_.path(); }
    QString applicationSupport() const;  // the XDG data home
    QString settingsFolder() const;

private:
    QTemporaryDir dir_;
    QByteArray oldHome_, oldData_, oldConfig_;
    QString oldSettingsFolder_;
};

// The folder of the real files in shared/testdata.
QString testDataDir();

}  // namespace moravela::test
