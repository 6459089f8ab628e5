#pragma once

#include <QWidget>
#include <optional>

#include "store/HeavyTaskEstimate.h"

class QCheckBox;
class QLabel;

namespace moravela {

// The warning a sheet shows while the user prepares a long operation: the estimate, a word
// that it runs in the background, and a switch that silences this kind of warning for good.
// It shows nothing below the threshold, once silenced, or when its kind is silenced.
class HeavyTaskNotice final : public QWidget {
    Q_OBJECT
  public:
    static constexpr int spacing = 4;

    HeavyTaskNotice(HeavyTaskKind kind, std::optional<int> files, std::optional<qint64> bytes,
                    double seconds, QWidget* parent = nullptr);

    // The sheet's plan changed.
    void setEstimate(std::optional<int> files, std::optional<qint64> bytes, double seconds);

    HeavyTaskKind kind() const { return kind_; }
    std::optional<int> files() const { return files_; }
    std::optional<qint64> bytes() const { return bytes_; }
    double seconds() const { return seconds_; }
    bool silenced() const { return silenced_; }
    // Whether the warning is shown now.
    bool isShowingWarning() const;

    QLabel* headline() const { return headline_; }
    QLabel* detail() const { return detail_; }
    QCheckBox* silenceSwitch() const { return silenceSwitch_; }

  Q_SIGNALS:
    void silencedChanged(bool silenced);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void refresh();
    void retranslate();
    void setSilenced(bool silenced);

    HeavyTaskKind kind_;
    std::optional<int> files_;
    std::optional<qint64> bytes_;
    double seconds_;
    bool silenced_ = false;
    QWidget* content_;
    QLabel* headline_;
    QLabel* detail_;
    QCheckBox* silenceSwitch_;
};

}  // namespace moravela
