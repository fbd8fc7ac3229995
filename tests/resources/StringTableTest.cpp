/*
 * Checks a table of numbered texts: that the listed numbers have a text, what an unknown number
 * gives, how arguments are filled in and what the submission tips must not contain. GetString
 * returns the plain text and FormatString fills in arguments, both by the same numbers.
 */
#include <gtest/gtest.h>

#include "resources/StringTable.h"

TEST(StringTable, EveryTextTheProgramShowsIsPresent) {
    const int ids[] = {130,  132,  133,  134,  135,  1005, 1006, 1007, 1008, 1012, 1013, 1014, 1027, 1028, 1029,
                       1030, 1031, 1032, 1033, 1034, 1035, 1036, 1037, 1038, 1039, 1040, 1041, 1049, 1050, 1051,
                       1052, 1053, 1055, 1065, 1066, 1067, 1068, 1069, 1070, 1071, 1072, 1073, 1074, 1075};
    for (int id : ids) {
        // Both are asked, since an entry could exist and still hold no text.
        EXPECT_TRUE(HasString(id)) << id;
        EXPECT_FALSE(GetString(id).empty()) << id;
    }
}

TEST(StringTable, UnknownNumberIsEmpty) {
    // 1054 lies between the present numbers 1053 and 1055, so a mere range check would not
    // recognise it as unknown.
    EXPECT_FALSE(HasString(1054));
    EXPECT_EQ(GetString(1054), "");
    EXPECT_EQ(FormatString(99999, 1), "");
}

TEST(StringTable, FormattedTextsCarryRealLineBreaks) {
    EXPECT_EQ(FormatString(StringId::Version, 1, 21, "Nov  8 2004"), "Version 1.21\r\nBuilt Nov  8 2004");
    EXPECT_EQ(FormatString(StringId::ServerError, "Bad user"), "The server returned the following error:\r\nBad user");
    EXPECT_EQ(FormatString(StringId::OneOperationRunning, 1), "There is currently 1 active operation in progress");
    EXPECT_EQ(FormatString(StringId::OperationsRunning, 3), "There are currently 3 active operations in progress");
    EXPECT_EQ(FormatString(StringId::SpaceFree, 97), "Space Free : 97 blocks\r\n");
    // A server text holding a percent sign is an argument, not a format.
    EXPECT_EQ(FormatString(StringId::ServerError, "100%s done"), "The server returned the following error:\r\n100%s done");
    EXPECT_NE(GetString(StringId::RegisterFirst).find("register\r\n\r\nGo to"), std::string::npos);
}

TEST(StringTable, SubmissionTipsNameNoRealSite) {
    // Takes in all numbers between the two ids, so a tip added inside that range is checked
    // without a change here.
    for (int id = StringId::TipSubmitSaveName; id <= StringId::TipSubmitCancel; ++id) {
        const std::string& text = GetString(id);
        EXPECT_EQ(text.find("www."), std::string::npos) << id;
        EXPECT_EQ(text.find(".com"), std::string::npos) << id;
        EXPECT_EQ(text.find("://"), std::string::npos) << id;
    }
}
