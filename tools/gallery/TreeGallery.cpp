/*
 * Builds a save pane with its scroll bar, fills it with a fixed sample tree and photographs it as
 * it is taken through selection, focus loss, label editing, disabling and emptying. The same pane
 * goes through these steps in order, so each picture depends on the calls before it. Fill returns
 * pointers to a few of the pane's items, which the later steps select or edit. Events are
 * processed before each grab so that pending focus changes and repaints have happened.
 */
#include "tools/gallery/TreeGallery.h"

#include <QApplication>
#include <QLineEdit>
#include <QWidget>

#include <cstdio>

#include "ui/CSaveBrowserPane.h"
#include "ui/CSkinScrollBar.h"
#include "ui/SkinBitmaps.h"

namespace {

// Items owned by the pane. They must not be used once DeleteAllItems has run.
struct SampleTree {
    TreeItem* card = nullptr;
    TreeItem* selected = nullptr;
    TreeItem* game = nullptr;
};

SampleTree Fill(CSaveBrowserPane& pane) {
    SampleTree t;
    t.card = pane.InsertItem("Memory card: Demo card");
    const char* games[] = {"Halo: Combat Evolved", "Jet Set Radio Future", "Project Gotham Racing",
                           "Ninja Gaiden", "Star Wars: KOTOR", "Dead or Alive 3"};
    // A null ends a short list. The fifth has four names and no null, so the loop tests `s < 4`
    // before it reads the entry.
    const char* saves[][4] = {{"Campaign - Legendary", "Profile: Master Chief", "Silent Cartographer", nullptr},
                              {"Tokyo-to, chapter 3", "Graffiti Souls", nullptr, nullptr},
                              {"Kudos World Series", nullptr, nullptr, nullptr},
                              {"Chapter 7: Monastery", "Master Ninja", nullptr, nullptr},
                              {"Taris - Upper City", "Dantooine", "Leviathan", "Unknown World"},
                              {"Story mode unlocks", "Survival record", nullptr, nullptr}};
    for (int g = 0; g < 6; ++g) {
        TreeItem* game = pane.InsertItem(games[g], t.card);
        for (int s = 0; s < 4 && saves[g][s]; ++s) {
            TreeItem* save = pane.InsertItem(saves[g][s], game);
            if (g == 0 && s == 1)
                t.selected = save;
        }
        // The third game stays collapsed, so a closed entry appears among the open ones.
        if (g != 2)
            pane.Expand(game, TreeExpand);
        if (g == 0)
            t.game = game;
    }
    // Sorts after the insertions. The pointers in `t` are used afterwards, so sorting has to move
    // items without recreating them.
    pane.SortChildren(t.card);
    pane.Expand(t.card, TreeExpand);
    return t;
}

void Save(QWidget& w, const QString& folder, const char* name) {
    const QString path = folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
    if (w.grab().save(path))
        std::printf("%s\n", qPrintable(path));
    else
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

} // namespace

void RenderTreeGallery(const QString& folder) {
    // The pane and its bar side by side, as the main window places them.
    QWidget frame;
    frame.setFixedSize(262 + 13, 298);
    // Declared after the frame and before the pane that points to it: destruction runs backwards,
    // so the pane goes first, then the bar, then the frame.
    CSkinScrollBar bar(SkinId::ScrollTrack);
    bar.CreateBar(1001, &frame, nullptr, 262, 1);
    CSaveBrowserPane pane(&bar, SkinId::CardPaneBackground, SkinId::StripEnabled, SkinId::StripDisabled, &frame);
    pane.EnableLabelEdit(true);
    const SampleTree t = Fill(pane);
    frame.show();
    // Keyboard focus takes effect only in an active window, which the focused pictures rely on.
    frame.activateWindow();
    QApplication::processEvents();

    pane.SelectItem(t.selected);
    pane.setFocus();
    QApplication::processEvents();
    Save(frame, folder, "pane-selected-focused");

    pane.clearFocus();
    QApplication::processEvents();
    Save(frame, folder, "pane-selected-unfocused");

    pane.setFocus();
    pane.EditLabel(t.selected);
    QApplication::processEvents();
    Save(frame, folder, "pane-editing");
    // Closes the label editor before another item is selected.
    pane.EndEditing();

    pane.SelectItem(t.game);
    pane.setFocus();
    QApplication::processEvents();
    Save(frame, folder, "pane-game-selected");

    pane.setEnabled(false);
    QApplication::processEvents();
    Save(frame, folder, "pane-disabled");
    pane.setEnabled(true);

    pane.DeleteAllItems();
    QApplication::processEvents();
    Save(frame, folder, "pane-empty");

    // The other two backgrounds.
    for (int id : {SkinId::PcDatabasePaneBackground, SkinId::OnlinePaneBackground}) {
        // No scroll bar and no parent here: the pane is its own window.
        CSaveBrowserPane other(nullptr, id, SkinId::StripEnabled, SkinId::StripDisabled);
        Fill(other);
        other.show();
        QApplication::processEvents();
        Save(other, folder, id == SkinId::PcDatabasePaneBackground ? "pane-pc-database" : "pane-online");
    }
}
