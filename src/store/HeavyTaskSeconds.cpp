/*
 * Lets a drawing pass ask repeatedly for a slow estimate: a repeated key is answered from the
 * shared state, and a new key starts one background estimate.
 */
#include "store/HeavyTaskSeconds.h"

#include "store/CatalogStore.h"

namespace moravela {

namespace {

QString keyOf(qint64 bytes, const std::optional<QString>& from, const std::optional<QString>& to) {
    // An absent place and an empty one are told apart.
    const auto place = [](const std::optional<QString>& p) {
        // Absent gives "-", empty gives "+", and a path that is itself "-" gives "+-", so none of
        // them collide.
        return p ? QLatin1Char('+') + *p : QStringLiteral("-");
    };
    return QString::number(bytes) + QLatin1Char('\n') + place(from) + QLatin1Char('\n') + place(to);
}

}  // namespace

std::optional<double> HeavyTaskSeconds::seconds(CatalogStore& store, QObject* receiver,
                                                qint64 bytes, const std::optional<QString>& from,
                                                const std::optional<QString>& to,
                                                std::function<void()> changed) {
    const QString key = keyOf(bytes, from, to);
    if (key == state_->key) {
        return state_->value;  // known, or being worked out
    }
    // Set before the work starts, so that asking again while it runs returns above instead of
    // starting a second estimate.
    state_->key = key;
    state_->value.reset();
    // The pending answer must not keep the state alive once its owner is gone.
    const std::weak_ptr<State> weak = state_;
    store.estimateHeavyTask(bytes, from, to, receiver,
                            [weak, key, changed = std::move(changed)](double s) {
                                const std::shared_ptr<State> state = weak.lock();
                                if (!state || state->key != key) {
                                    return;  // the plan changed meanwhile
                                }
                                // Stored before changed runs, so a redraw it triggers finds the
                                // value.
                                state->value = s;
                                if (changed) {
                                    changed();
                                }
                            });
    return std::nullopt;
}

}  // namespace moravela
