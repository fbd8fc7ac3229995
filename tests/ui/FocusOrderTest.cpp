// The reading order that Tab follows: rows from the top, each from the left.
#include <gtest/gtest.h>

#include <QRect>

#include <vector>

#include "ui/FocusOrder.h"

TEST(FocusOrder, RowsFromTheTopEachFromTheLeft) {
    struct Case {
        const char* what;
        std::vector<QRect> rects;
        // Indices into rects in the order Tab visits them, so {1, 0} means the second rectangle
        // comes first.
        std::vector<int> order;
    };
    // A row is opened by the topmost control left and takes those whose middle lies within its
    // height. The list at 506 to 803 thus takes in the buttons at 640, whose middle is near 654,
    // and the three are read by x. In the case with tops 100, 10 and 40, the first has its middle
    // at 110, below the third's end at 89, so it comes last although it lies further left.
    const Case cases[] = {
        {"nothing", {}, {}},
        {"one row, given right to left", {QRect(300, 10, 100, 30), QRect(10, 10, 100, 30)}, {1, 0}},
        {"two columns of two: row by row",
         {QRect(10, 48, 139, 29), QRect(500, 18, 139, 30), QRect(10, 18, 139, 30), QRect(500, 48, 139, 29)},
         {2, 1, 0, 3}},
        {"a small control between two tall ones is read with them",
         {QRect(400, 160, 262, 298), QRect(340, 276, 40, 30), QRect(40, 160, 262, 298)},
         {2, 1, 0}},
        {"buttons beside a list that begins higher",
         {QRect(520, 640, 139, 29), QRect(220, 506, 262, 298), QRect(50, 640, 139, 29)},
         {2, 1, 0}},
        {"one whose middle lies below the topmost control starts the next row",
         {QRect(10, 100, 50, 20), QRect(10, 10, 50, 50), QRect(200, 40, 50, 50)},
         {1, 2, 0}},
        {"equal places keep their given order", {QRect(10, 10, 20, 20), QRect(10, 10, 20, 20)}, {0, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScreenOrder(c.rects), c.order) << c.what;
}
