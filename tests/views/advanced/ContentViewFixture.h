#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMainWindow>
#include <QToolBar>
#include <memory>

#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "support/ShellFixture.h"
#include "views/advanced/ContentView.h"
#include "views/common/StyleTestSupport.h"

namespace moravela::test {

// The advanced window's content in a window of its own over a store of the shell fixture's
// disk, every sheet counted as built.
class ContentViewFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        useBuildResources();
        Lang::shared().setLanguage(AppLanguage::en);
        ContentView::Hooks hooks;
        hooks.sheetIsBuilt = [](ActiveSheet::Kind) { return true; };
        ContentView::setHooks(hooks);
        store = fixture.makeStore();
    }
    void TearDown() override {
        window.reset();
        ContentView::setHooks({});
    }

    // Made and shown, with no event handled yet.
    ContentView& make() {
        window = std::make_unique<QMainWindow>();
        auto* toolbar = window->addToolBar(QStringLiteral("t"));
        view = new ContentView(*store, *toolbar, window.get());
        window->setCentralWidget(view);
        window->resize(1280, 720);
        window->show();
        return *view;
    }
    ContentView& open() {
        make();
        QCoreApplication::processEvents();
        return *view;
    }
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }

    ShellFixture fixture;
    std::unique_ptr<CatalogStore> store;
    std::unique_ptr<QMainWindow> window;
    ContentView* view = nullptr;
};

}  // namespace moravela::test
