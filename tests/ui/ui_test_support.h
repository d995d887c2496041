#pragma once

#include <QTest>

// Qt's default of 5 s for QTRY_* is too tight on a loaded two-core CI machine; these are upper bounds, not
// timings, so a generous one costs nothing when the condition comes true early.
#define QV_TRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, 30000)
#define QV_TRY_COMPARE(actual, expected) QTRY_COMPARE_WITH_TIMEOUT(actual, expected, 30000)
