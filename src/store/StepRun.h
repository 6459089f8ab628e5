#pragma once

// The one way the store runs work over several items in the background: one item at a time,
// its work on a pool of the store, its result applied on the main thread, then the next item.
// The steps of a run:
//   1. work(item), on the main thread: the background work for the item, or none to skip it
//      (an unplugged disk, a package gone); it may read the store, the returned work may not.
//   2. the work runs on the store's pool of the run's priority, touching only what it captured
//      (its progress and stop flag included);
//   3. apply(item, value), on the main thread, before the next item starts; or, for an item
//      that is not done when its result arrives (a rescan follows, or a second piece of work),
//      applyThen(item, value, next), and the next item starts when next is called;
//   4. after the last item, finished(true); when the stop flag is set before an item, or the
//      store is shutting down and runs nothing more, finished(false) instead, and the items
//      not reached keep whatever they had.
// finished is always called exactly once, on the main thread (at once for an empty list), as
// long as every applyThen calls its next.

#include <QList>
#include <functional>
#include <memory>
#include <utility>

#include "model/Models.h"
#include "store/CatalogStore.h"

namespace moravela::StepRun {

template <typename Item, typename Value>
struct Steps {
    std::function<std::function<Value()>(const Item&)> work;
    std::function<void(const Item&, Value)> apply;
    // Used instead of apply when set. next must be called on the main thread; calls after the
    // first are ignored.
    std::function<void(const Item&, Value, std::function<void()> next)> applyThen;
    std::function<void(bool completed)> finished;
};

namespace detail {

template <typename Item, typename Value>
struct State {
    CatalogStore* store = nullptr;
    CatalogStore::Priority priority = CatalogStore::Priority::utility;
    QList<Item> items;
    qsizetype next = 0;
    Steps<Item, Value> steps;
    CancelTokenPtr token;
    bool ended = false;

    void finish(bool completed) {
        if (std::exchange(ended, true)) {
            return;
        }
        if (steps.finished) {
            steps.finished(completed);
        }
    }
};

template <typename Item, typename Value>
void advance(const std::shared_ptr<State<Item, Value>>& run);

template <typename Item, typename Value>
void applied(const std::shared_ptr<State<Item, Value>>& run, const Item& item, Value value) {
    if (!run->steps.applyThen) {
        if (run->steps.apply) {
            run->steps.apply(item, std::move(value));
        }
        advance(run);
        return;
    }
    auto called = std::make_shared<bool>(false);
    run->steps.applyThen(item, std::move(value), [run, called] {
        if (!std::exchange(*called, true)) {
            advance(run);
        }
    });
}

template <typename Item, typename Value>
void advance(const std::shared_ptr<State<Item, Value>>& run) {
    while (run->next < run->items.size()) {
        if (run->token && run->token->isCancelled()) {
            run->finish(false);
            return;
        }
        const Item item = run->items[run->next++];
        std::function<Value()> work = run->steps.work(item);
        if (!work) {
            continue;
        }
        const bool started = run->store->runInBackground(
            run->priority, std::move(work),
            [run, item](Value value) { applied(run, item, std::move(value)); });
        if (!started) {
            run->finish(false);
        }
        return;  // goes on when this item's result is applied
    }
    run->finish(true);
}

}  // namespace detail

// Starts the run; call on the main thread. token, when given, is read before every item.
template <typename Item, typename Value>
void start(CatalogStore& store, CatalogStore::Priority priority, QList<Item> items,
           Steps<Item, Value> steps, CancelTokenPtr token = {}) {
    auto run = std::make_shared<detail::State<Item, Value>>();
    run->store = &store;
    run->priority = priority;
    run->items = std::move(items);
    run->steps = std::move(steps);
    run->token = std::move(token);
    detail::advance(run);
}

}  // namespace moravela::StepRun
