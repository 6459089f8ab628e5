#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace moravela {

class CatalogStore;

// The heavy-task estimate a sheet shows for its plan, worked out once per plan on the store's
// utility pool (the estimate looks at the mounted disks, which no drawing may wait on) and kept
// until the plan changes. Main thread only.
class HeavyTaskSeconds {
  public:
    // The estimate for copying or moving bytes between these places when it is known; else
    // none, and it is worked out (once for these values) and changed runs on the main thread
    // when it is in, unless receiver is gone or other values were asked for since.
    std::optional<double> seconds(CatalogStore& store, QObject* receiver, qint64 bytes,
                                  const std::optional<QString>& from,
                                  const std::optional<QString>& to, std::function<void()> changed);

  private:
    struct State {
        QString key;  // the values last asked for
        std::optional<double> value;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace moravela
