// The questions before a loss name what goes, with singular and plural counts.
#include <gtest/gtest.h>

#include "resources/Questions.h"

// The questions are built while the table is filled; the loop then compares whole strings, so a
// changed quote, blank or line break fails too.
TEST(Questions, NameTheSaveTheGameAndTheCounts) {
    struct Case {
        std::string asked;
        std::string expected;
    };
    // A block count of -1 leaves the blocks out: one save with -1 reads "Halo: 1 save".
    // FormatQuestion chooses singular or plural for saves and games, and with no saves it gives a
    // sentence of its own.
    const Case cases[] = {
        {DeleteSaveQuestion("Level 5", "Halo", 12),
         "Are you sure you wish to delete this save?\r\n\"Level 5\" of Halo, 12 blocks"},
        {DeleteSaveQuestion("Cup", "Racer", 1), "Are you sure you wish to delete this save?\r\n\"Cup\" of Racer, 1 block"},
        {DeleteGameQuestion(false, "Halo", 1, -1), "Are you sure you wish to delete this game?\r\nHalo: 1 save"},
        {DeleteGameQuestion(true, "Fable", 2, 30),
         "Are you sure you wish to delete all saves for this game?\r\nFable: 2 saves, 30 blocks"},
        {OverwriteQuestion("Cup 1", "Racer"),
         "This gamesave already exists. Do you wish to overwrite it?\r\n\"Cup 1\" of Racer"},
        {FormatQuestion(3, 2), "Are you sure you wish to format this card?\r\n3 saves in 2 games will be lost."},
        {FormatQuestion(1, 1), "Are you sure you wish to format this card?\r\n1 save in 1 game will be lost."},
        {FormatQuestion(0, 0), "Are you sure you wish to format this card?\r\nThe card holds no saves."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.asked, c.expected);
}
