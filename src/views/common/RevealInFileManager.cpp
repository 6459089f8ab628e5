#include "views/common/RevealInFileManager.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <QWidget>
#include <atomic>
#include <memory>

#include "platform/FileViewer.h"

namespace moravela::RevealInFileManager {

namespace {

std::atomic<int>& waiting() {
    static std::atomic<int> count{0};
    return count;
}

// Requests wait on threads of their own pool: a hung file manager (each command is given up
// after a time limit) holds none of the threads other work runs on. The pool belongs to the
// application, which waits for a request still running when it quits.
QThreadPool& pool() {
    static QPointer<QThreadPool> shared;
    if (!shared) {
        shared = new QThreadPool(QCoreApplication::instance());
        shared->setMaxThreadCount(2);
    }
    return *shared;
}

QFuture<bool> answered(bool shown) {
    QPromise<bool> promise;
    promise.start();
    promise.addResult(shown);
    promise.finish();
    return promise.future();
}

}  // namespace

QString failureText(const QStringList& paths) {
    return FileViewer::failureText(paths);
}

QString failureAdvice() {
    return FileViewer::failureAdvice();
}

QMessageBox* failureMessage(QWidget* parent, const QStringList& paths) {
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("revealFailure"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->setText(failureText(paths));
    box->setInformativeText(failureAdvice());
    box->setStandardButtons(QMessageBox::Ok);
    return box;
}

QFuture<bool> show(QWidget* parent, const QStringList& paths) {
    if (paths.isEmpty()) {
        return answered(true);
    }
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> future = promise->future();
    // The window may be closed while the file manager is asked: the answer then goes nowhere.
    const QPointer<QWidget> over(parent ? parent->window() : nullptr);
    const bool overWindow = parent != nullptr;
    ++waiting();
    pool().start([promise, over, overWindow, paths] {
        const bool shown = FileViewer::current().reveal(paths);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [promise, over, overWindow, paths, shown] {
                if (!shown && (over || !overWindow)) {
                    failureMessage(over.data(), paths)->open();
                }
                --waiting();
                promise->addResult(shown);
                promise->finish();
            },
            Qt::QueuedConnection);
    });
    return future;
}

int pending() {
    return waiting().load();
}

}  // namespace moravela::RevealInFileManager
