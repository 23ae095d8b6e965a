# SPDX-License-Identifier: MIT
# Read by ctest after the discovered tests: the tests that move tens of
# megabytes at once run with nothing beside them.
set_tests_properties(
    EndToEnd.ThreeMegabytesOfControlCharactersAreSaved
    EndToEnd.TokenLessFloodLeavesTheAppsMemoryAloneAndAClientIsAnswered
    BigClips.OtherRequestsGoOnWhileABigTextIsWrittenAndAKillLosesOnlyIt
  PROPERTIES RUN_SERIAL TRUE)
