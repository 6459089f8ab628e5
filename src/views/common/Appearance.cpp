/*
 * Decides between a light and a dark palette and puts it on the whole application. apply() is the
 * centre: it stores the mode in gMode, makes sure the Fusion style is in use, sets the palette and
 * has the tinted views repainted. For the system mode the desktop is asked through the settings
 * portal, then the GTK_THEME variable, then the GTK settings files, and last the palette the
 * application started with. A watcher on the session bus calls apply() again when the portal
 * announces a new colour scheme.
 */
#include "views/common/Appearance.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleFactory>

#include "views/common/Brand.h"
#include "views/common/Tint.h"

namespace moravela::Appearance {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");

// Written by apply() alone. The watcher reads it to tell whether an announcement still matters.
Mode gMode = Mode::system;

// The palette the application had before the first apply: the desktop's own.
const QPalette& startPalette() {
    static const QPalette palette = QGuiApplication::palette();
    return palette;
}

// The portal's Read method wraps its answer in a variant inside a variant, while other values may
// have fewer layers. The loop removes however many there are.
QVariant unwrap(QVariant value) {
    while (value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

// The portal's values: 0 no preference, 1 prefer dark, 2 prefer light.
std::optional<bool> schemeFromPortal(const QVariant& value) {
    bool ok = false;
    const uint scheme = unwrap(value).toUInt(&ok);
    // Unreadable and unknown values count as no preference, so the search moves on to the next
    // source.
    if (!ok || scheme == 0 || scheme > 2) {
        return std::nullopt;
    }
    return scheme == 1;
}

// Blocks the calling thread until the portal answers, for half a second at most. No bus, an error
// reply, a timeout or an empty reply all give nullopt.
std::optional<bool> portalPrefersDark() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalSettings,
                                                       QStringLiteral("Read"));
    call << kAppearanceNamespace << kColorScheme;
    const QDBusMessage reply = bus.call(call, QDBus::Block, 500);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    return schemeFromPortal(reply.arguments().constFirst());
}

// The GTK 4 file is asked first. A file that is absent or says nothing about the theme passes the
// question on to the GTK 3 file.
std::optional<bool> gtkSettingsFilesPreferDark() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    for (const char* file : {"/gtk-4.0/settings.ini", "/gtk-3.0/settings.ini"}) {
        QFile ini(config + QString::fromLatin1(file));
        if (!ini.open(QIODevice::ReadOnly)) {
            continue;
        }
        if (auto dark = gtkSettingsPreferDark(QString::fromUtf8(ini.readAll()))) {
            return dark;
        }
    }
    return std::nullopt;
}

// Follows the portal's announcements while the system appearance is in force.
class PortalWatcher final : public QObject {
    Q_OBJECT
  public:
    // The static runs its initialiser once, so repeated calls from apply() connect only a single
    // time. The watcher belongs to qApp and goes away with it.
    static void ensure() {
        static PortalWatcher* watcher = [] {
            auto* w = new PortalWatcher(qApp);
            QDBusConnection::sessionBus().connect(
                kPortalService, kPortalPath, kPortalSettings, QStringLiteral("SettingChanged"), w,
                SLOT(settingChanged(QString, QString, QDBusVariant)));
            return w;
        }();
        Q_UNUSED(watcher);
    }

  public Q_SLOTS:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
        // The signal reports every portal setting, so others are filtered out. The connection
        // stays after the user picks light or dark, and the mode check then keeps the choice.
        if (group != kAppearanceNamespace || key != kColorScheme || gMode != Mode::system) {
            return;
        }
        Q_UNUSED(value);
        // The announced value is not used: apply() asks the desktop again, so a change to "no
        // preference" goes through the same fallbacks as at the start.
        apply(Mode::system);
    }

  private:
    using QObject::QObject;
};

}  // namespace

// Built on first use and then shared. It starts from Fusion's own palette, or from a default one
// if that style cannot be created.
QPalette lightPalette() {
    static const QPalette palette = [] {
        std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
        QPalette p = fusion ? fusion->standardPalette() : QPalette();
        p.setColor(QPalette::Highlight, Brand::blue());
        p.setColor(QPalette::HighlightedText, Qt::white);
        p.setColor(QPalette::Link, Brand::blue());
        // Secondary labels: the label colour at half strength.
        p.setColor(QPalette::All, QPalette::PlaceholderText, QColor(0, 0, 0, 128));
        return p;
    }();
    return palette;
}

QPalette darkPalette() {
    static const QPalette palette = [] {
        const QColor surface = Brand::surface().dark();
        const QColor base = Brand::background().dark();
        const QColor line = Brand::line().dark();
        const QColor fg = Brand::fg().dark();
        const QColor muted = Brand::muted().dark();
        const QColor button(0x12, 0x18, 0x33);
        // The constructor takes window text, button, light, dark, mid, text, bright text, base and
        // window, in that order. The brand's background is thus the base of lists and fields, and
        // its surface the window.
        QPalette p(fg, button, QColor(0x2A, 0x33, 0x5C), QColor(0x05, 0x07, 0x10), line, fg,
                   Qt::white, base, surface);
        p.setColor(QPalette::AlternateBase, QColor(0x0C, 0x10, 0x22));
        p.setColor(QPalette::Shadow, Qt::black);
        p.setColor(QPalette::Highlight, Brand::blue());
        p.setColor(QPalette::HighlightedText, Qt::white);
        p.setColor(QPalette::Link, QColor(0x4D, 0x9A, 0xFF));
        p.setColor(QPalette::LinkVisited, QColor(0x8F, 0x6B, 0xFF));
        p.setColor(QPalette::ToolTipBase, line);
        p.setColor(QPalette::ToolTipText, fg);
        p.setColor(QPalette::All, QPalette::PlaceholderText, muted);
        QColor disabledText = muted;
        // 150 of 255 is about 59 percent strength. Only the disabled group gets it; enabled text
        // keeps the full colour.
        disabledText.setAlpha(150);
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
            p.setColor(QPalette::Disabled, role, disabledText);
        }
        p.setColor(QPalette::Disabled, QPalette::Highlight, line);
        return p;
    }();
    return palette;
}

// Any name at all is an answer: "Adwaita" gives false, not nullopt, and so ends the search in
// desktopPrefersDark().
std::optional<bool> gtkThemePrefersDark(const QString& themeName) {
    const QString name = themeName.trimmed();
    if (name.isEmpty()) {
        return std::nullopt;
    }
    // "Adwaita:dark", "Arc-Dark", "Yaru-dark"...
    return name.contains(QStringLiteral("dark"), Qt::CaseInsensitive);
}

// A true prefer-dark setting wins wherever it stands in the file. Otherwise the last theme name
// decides: "gtk-theme-name=Arc-Dark" gives true even beside a prefer-dark setting of 0.
std::optional<bool> gtkSettingsPreferDark(const QString& settingsText) {
    std::optional<bool> fromTheme;
    for (const QString& rawLine : settingsText.split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Section headings such as "[Settings]" have no equals sign and are skipped here too.
        if (line.startsWith(QLatin1Char('#')) || equals < 0) {
            continue;
        }
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed().toLower();
        if (key == QLatin1String("gtk-application-prefer-dark-theme") &&
            (value == QLatin1String("true") || value == QLatin1String("1"))) {
            return true;
        }
        if (key == QLatin1String("gtk-theme-name")) {
            fromTheme = gtkThemePrefersDark(value);
        }
    }
    return fromTheme;
}

std::optional<bool> desktopPrefersDark() {
    // The test is whether there is an answer, not whether it is dark: a clear "light" from the
    // portal is returned at once.
    if (auto dark = portalPrefersDark()) {
        return dark;
    }
    if (auto dark = gtkThemePrefersDark(qEnvironmentVariable("GTK_THEME"))) {
        return dark;
    }
    return gtkSettingsFilesPreferDark();
}

bool resolvesToDark(Mode mode) {
    switch (mode) {
        case Mode::light:
            return false;
        case Mode::dark:
            return true;
        case Mode::system:
            break;
    }
    // The starting palette is used because the current one may already be set by apply(), which
    // would make the result confirm itself.
    return desktopPrefersDark().value_or(SystemColors::isDark(startPalette()));
}

void apply(Mode mode) {
    startPalette();  // keep the desktop's palette before it is replaced
    gMode = mode;
    // The style is replaced only when needed, so a change of mode normally swaps just the palette.
    if (QApplication::style()->name().compare(QStringLiteral("fusion"), Qt::CaseInsensitive) != 0) {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    }
    QApplication::setPalette(resolvesToDark(mode) ? darkPalette() : lightPalette());
    // The colours views took from the old palette are taken again from the new one.
    Tint::repaintAll();
    if (mode == Mode::system) {
        PortalWatcher::ensure();
    }
}

Mode current() {
    return gMode;
}

}  // namespace moravela::Appearance

#include "Appearance.moc"
