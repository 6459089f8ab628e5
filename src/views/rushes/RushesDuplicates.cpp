// The duplicates section of the rushes window: one card per content a library holds under
// several names, with the name that goes into the archive, and the rushes several libraries use.

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "engines/copy/RushAnalyzer.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "views/common/Brand.h"
#include "views/inspector/InspectorParts.h"
#include "views/rushes/RushesDialog.h"
#include "views/rushes/RushesParts.h"

namespace moravela {

using namespace RushesParts;

namespace {

// Passing the widget to the layout's constructor installs the layout on it and makes the widget
// its owner, so the widget must not have a layout yet. The margins are set to zero because the
// style's defaults would otherwise indent each nested stack a little further.
QVBoxLayout* stackOf(QWidget* widget, int spacing) {
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

// An entry in the state's keep map wins; without one, the first of the group's names is used.
// value(0) gives an empty string for a group without names, where at(0) would fail.
QString keptName(const RushesSheet::State& st, const RushGroup& group) {
    const auto found = st.keep.constFind(group.id);
    return found != st.keep.cend() ? found.value() : group.names().value(0);
}

// The group's members with each source path once, simplest name first (stable).
QList<RushItem> sortedMembers(const RushGroup& group) {
    QList<RushItem> members;
    QSet<QString> seen;
    for (const RushItem& member : group.members) {
        // Paths are compared, not file names: two files called A.mov in different folders both
        // stay, while a second member with the same path is dropped and the first one met is kept.
        if (!seen.contains(member.sourcePath)) {
            seen.insert(member.sourcePath);
            members << member;
        }
    }
    // Members where neither name is simpler than the other stay in the order the group lists them,
    // so a redraw from the same group does not shuffle the rows.
    std::stable_sort(members.begin(), members.end(), [](const RushItem& a, const RushItem& b) {
        return RushNames::isSimpler(a.fileName, b.fileName);
    });
    return members;
}

// The names of the group's libraries, sorted in plain order and joined.
QString librariesText(const RushGroup& group, const QHash<QString, QString>& names) {
    QStringList list;
    for (const QString& id : group.libraryIDs()) {
        // An id without a known name is left out, so the text can be shorter than the group's list
        // of libraries, or empty.
        if (names.contains(id)) {
            list << names.value(id);
        }
    }
    // QString's own comparison goes by character code, not by the user's language: "Zoo" comes
    // before "alpha".
    std::sort(list.begin(), list.end());
    return list.join(QStringLiteral(", "));
}

}  // namespace

// Builds the section from the state as it is now and keeps no pointers for updating it later, so a
// change shows up when the section is built again. The two blocks are independent: either can be
// missing, and with neither the title stands alone.
QWidget* RushesDialog::duplicatesSection(QWidget* parent) {
    const RushesSheet::State& st = sheet_->state();
    const QList<RushGroup> duplicates = sheet_->duplicateGroups();
    const QList<RushGroup> shared = sheet_->sharedGroups();
    const QHash<QString, QString> names = sheet_->libraryNames();
    auto* section = new QWidget(parent);
    section->setObjectName(QStringLiteral("duplicatesSection"));
    QVBoxLayout* column = stackOf(section, 10);
    // The namespace is spelled out because a plain tr inside this class would find the one that
    // Q_OBJECT declares.
    column->addWidget(new SectionTitle(moravela::tr("Duplicates"), section));

    if (!duplicates.isEmpty()) {
        auto* head = new QWidget(section);
        QVBoxLayout* lines = stackOf(head, 4);
        // An int is needed both for the %d texts and for std::min below, which takes two arguments
        // of the same type.
        const int n = static_cast<int>(duplicates.size());
        lines->addWidget(iconLine(
            head, QStringLiteral("doc.on.doc"),
            n == 1
                ? moravela::tr(
                      "1 file is stored several times in the same library, under different names.")
                : trf("%d files are stored several times in the same library, under different "
                      "names.",
                      n),
            {}, Brand::calloutFont(QFont::Medium)));
        // The sum runs over all the groups, including those beyond the card limit. It is 64-bit
        // because a few video files already exceed what an int can count.
        qint64 saved = 0;
        for (const RushGroup& group : duplicates) {
            saved += group.savedBytes();
        }
        QLabel* explanation =
            label(head,
                  trf("Moravela compares the content, not the name: these files are identical "
                      "byte for byte. Only the name marked ★ goes into the archive (%@ saved). "
                      "Nothing is deleted at this step.",
                      byteCountText(saved)),
                  Brand::captionFont(), secondary());
        explanation->setWordWrap(true);
        lines->addWidget(explanation);
        // This extra line depends on the mode, so the section has to be rebuilt when the mode
        // changes.
        if (st.mode == RushMode::moveOut) {
            QLabel* takeOut =
                label(head,
                      moravela::tr("When the rushes are taken out, every copy in the library "
                                   "points to the ★ file of the archive."),
                      Brand::captionFont(), secondary());
            takeOut->setWordWrap(true);
            lines->addWidget(takeOut);
        }
        column->addWidget(head);
        auto* cards = new QWidget(section);
        QVBoxLayout* stack = stackOf(cards, 8);
        // The limit bounds how many widgets one redraw creates. With 45 groups, 40 cards are built
        // and the line below says "and 5 more", while the count in the heading stays 45.
        for (int i = 0; i < std::min(n, kDuplicateCards); ++i) {
            stack->addWidget(duplicateCard(cards, duplicates.at(i)));
        }
        if (n > kDuplicateCards) {
            QLabel* more = label(cards, trf("and %d more", n - kDuplicateCards),
                                 Brand::captionFont(), secondary());
            more->setObjectName(QStringLiteral("moreCards"));
            stack->addWidget(more, 0, Qt::AlignHCenter);
        }
        column->addWidget(cards);
    }

    if (!shared.isEmpty()) {
        auto* block = new QWidget(section);
        block->setObjectName(QStringLiteral("sharedRushes"));
        QVBoxLayout* stack = stackOf(block, 6);
        const int n = static_cast<int>(shared.size());
        stack->addWidget(iconLine(block, QStringLiteral("square.on.square"),
                                  n == 1 ? moravela::tr("1 rush is used by several libraries:")
                                         : trf("%d rushes are used by several libraries:", n),
                                  {}, Brand::calloutFont(QFont::Medium)));
        auto* rows = new QWidget(block);
        QVBoxLayout* list = stackOf(rows, 2);
        // Same scheme as the cards, with a lower limit: 30 shared rushes give 12 rows and "and 18
        // more".
        for (int i = 0; i < std::min(n, kSharedRows); ++i) {
            const RushGroup& group = shared.at(i);
            auto* rowWidget = new QWidget(rows);
            rowWidget->setObjectName(QStringLiteral("sharedRow"));
            auto* row = new QHBoxLayout(rowWidget);
            row->setContentsMargins(0, 0, 0, 0);
            // The same lookup as in the cards, so a name chosen for this group's id appears here
            // too.
            QLabel* name = label(rowWidget, keptName(st, group), Brand::captionFont());
            name->setObjectName(QStringLiteral("sharedName"));
            row->addWidget(name);
            row->addStretch(1);
            row->addWidget(
                label(rowWidget, librariesText(group, names), Brand::captionFont(), secondary()));
            list->addWidget(rowWidget);
        }
        if (n > kSharedRows) {
            QLabel* more =
                label(rows, trf("and %d more", n - kSharedRows), Brand::captionFont(), secondary());
            more->setObjectName(QStringLiteral("moreShared"));
            list->addWidget(more);
        }
        stack->addWidget(rows);
        stack->addWidget(
            label(block,
                  moravela::tr("Each library folder gets its own copy, and the inventory says "
                               "where else it is."),
                  Brand::captionFont(), secondary()));
        column->addWidget(block);
    }
    return section;
}

// Lists the members first, then a row with the reason for the kept name, the number of copies and,
// where there is a choice, the menu for changing it. The group is used only while the card is
// being built.
QWidget* RushesDialog::duplicateCard(QWidget* parent, const RushGroup& group) {
    const RushesSheet::State& st = sheet_->state();
    const QString kept = keptName(st, group);
    const QStringList groupNames = group.names();
    const QHash<QString, QString> names = sheet_->libraryNames();
    const QList<RushItem> members = sortedMembers(group);
    auto* card = new TintedBox(0.07, 8, parent);
    card->setObjectName(QStringLiteral("duplicateCard"));
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(10, 10, 10, 10);
    stack->setSpacing(4);
    for (const RushItem& member : members) {
        // The match is by file name, so two members in different folders that both carry the kept
        // name are both starred.
        const bool isKept = member.fileName == kept;
        auto* rowWidget = new QWidget(card);
        rowWidget->setObjectName(isKept ? QStringLiteral("keptMember")
                                        : QStringLiteral("otherMember"));
        auto* row = new QHBoxLayout(rowWidget);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        QWidget* icon = symbolIcon(
            rowWidget, isKept ? QStringLiteral("star.fill") : QStringLiteral("minus.circle"), 14,
            isKept ? cyan() : secondary());
        icon->setFixedWidth(16);
        row->addWidget(icon);
        QLabel* name = label(rowWidget, member.fileName,
                             Brand::calloutFont(isKept ? QFont::DemiBold : QFont::Normal),
                             isKept ? Paint{} : secondary());
        name->setObjectName(QStringLiteral("memberName"));
        row->addWidget(name);
        row->addWidget(
            label(rowWidget,
                  isKept ? moravela::tr("kept") : moravela::tr("same content, not copied again"),
                  Brand::captionFont(), secondary()));
        row->addStretch(1);
        // With a single library the name would be the same on each row, so it is left out.
        if (st.libraries.size() > 1 && names.contains(member.libraryID)) {
            row->addWidget(
                label(rowWidget, names.value(member.libraryID), Brand::captionFont(), secondary()));
        }
        stack->addWidget(rowWidget);
    }
    auto* reasonRow = new QWidget(card);
    // The tooltip names the libraries even when the rows above leave them out.
    reasonRow->setToolTip(librariesText(group, names));
    auto* row = new QHBoxLayout(reasonRow);
    // 22 is the icon's fixed width of 16 plus the row spacing of 6, which lines the reason up with
    // the member names. Change the three together.
    row->setContentsMargins(22, 0, 0, 0);
    QLabel* reason =
        label(reasonRow, RushNames::reason(kept, groupNames, st.userChosen.contains(group.id)),
              Brand::captionFont(), secondary());
    reason->setObjectName(QStringLiteral("reason"));
    reason->setWordWrap(true);
    // The reason takes the spare width and may wrap; the items after it are aligned to the top so
    // that they stay level with its first line.
    row->addWidget(reason, 1);
    QFont digits = Brand::captionFont();
    digits = monospacedDigits(digits);
    // The count uses the list without repeated paths: three members, two of them with one path,
    // give "2 copies". The first member's size can stand for each copy because the contents are
    // identical.
    row->addWidget(label(reasonRow,
                         trf("%d copies · %@ each", static_cast<int>(members.size()),
                             byteCountText(group.members.value(0).size)),
                         digits, secondary()),
                   0, Qt::AlignTop);
    // With a single name there is nothing to choose between, so the button is not created.
    if (groupNames.size() >= 2) {
        auto* menuButton = new QToolButton(reasonRow);
        menuButton->setObjectName(QStringLiteral("keepAnotherName"));
        menuButton->setText(moravela::tr("Keep another name"));
        menuButton->setFont(Brand::captionFont());
        menuButton->setAutoRaise(true);
        menuButton->setPopupMode(QToolButton::InstantPopup);
        // setMenu does not take ownership, so the button is made the menu's parent and deletes it
        // along with itself.
        auto* menu = new QMenu(menuButton);
        for (const QString& name : groupNames) {
            QAction* action = menu->addAction(name);
            // The id and the name are captured by value because the action fires long after the
            // group and the list of names used here are gone.
            const QString id = group.id;
            // The choice goes to the sheet, not to this card: the card reads the kept name while
            // it is built, so the star moves with the next redraw. Having the dialog as receiver
            // ends the connection when the dialog is destroyed.
            connect(action, &QAction::triggered, this,
                    [this, id, name] { sheet_->setKeep(id, name); });
        }
        menuButton->setMenu(menu);
        row->addWidget(menuButton, 0, Qt::AlignTop);
    }
    stack->addWidget(reasonRow);
    return card;
}

}  // namespace moravela
