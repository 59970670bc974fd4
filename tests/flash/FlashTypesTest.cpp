#include "flash/FlashTypes.h"
#include "flash/Pacing.h"

#include <gtest/gtest.h>

TEST(FlashTypes, OptionSetsAreOneByte) {
    EXPECT_EQ((TFlashOptions{ofErase, ofProgram, ofVerify}.ToByte()), 0x0E);
    EXPECT_EQ(TFlashOptions{ofSynched}.ToByte(), 0x01);
    EXPECT_EQ(TFlashOptions{ofLoadAfterIDCheck}.ToByte(), 0x10);
    EXPECT_EQ(TFlashOptions::FromByte(0xFF).ToByte(), 0x1F);
    EXPECT_EQ(sizeof(TFlashProgress), 1u);
    EXPECT_EQ(sizeof(TFlashErrors), 1u);
    EXPECT_EQ(static_cast<int>(fpVerified), 7);
    EXPECT_EQ(static_cast<int>(feVerifyFailed), 8);
}

TEST(FlashTypes, ErrorTexts) {
    const char* Expected[] = {
        "Data outside M16C flash range",
        "Failed to open communications port",
        "Failed to synchronise comms - Restart CPU",
        "Unable to set baud - Restart CPU",
        "Failed to read bootloader version",
        "Software ID not matched",
        "Erase Failed",
        "Programming failed",
        "Verify Failed",
    };
    for (int Code = 0; Code < FlashErrorCount; ++Code) {
        EXPECT_STREQ(FlashErrorText(static_cast<TFlashErrors>(Code)), Expected[Code]);
        EXPECT_EQ(FlashErrorBoxText(std::to_string(Code)), Expected[Code]);
    }
    EXPECT_STREQ(FlashErrorText(static_cast<TFlashErrors>(9)), "");
    EXPECT_STREQ(FlashErrorCaption, "M16C Flash Error");
}

TEST(FlashTypes, BoxTextOfOtherMessages) {
    struct TCase {
        const char* Message;
        const char* Text;
    } Cases[] = {
        {"9", "Unknown exception - 9"},
        {"-1", "Unknown exception - -1"},
        {"255", "Unknown exception - 255"},
        {"$8", "Verify Failed"},
        {"0x2", "Failed to synchronise comms - Restart CPU"},
        {"Unable to open C:\\x.hex", "Unable to open C:\\x.hex"},
        {"8a", "8a"},
        {"", ""},
        {"99999999999", "99999999999"},
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(FlashErrorBoxText(Case.Message), Case.Text) << Case.Message;
}

TEST(FlashTypes, ProductionPacingIsExact) {
    TPacing Pacing;
    EXPECT_EQ(TPacing::CommandPause, 20u);
    EXPECT_EQ(TPacing::ReplyPause, 50u);
    EXPECT_EQ(TPacing::ReplyTimeout, 500u);
    EXPECT_EQ(TPacing::StatusAttempts, 79);
    EXPECT_EQ(Pacing.ReadTimeout(500), 500ul);
    EXPECT_EQ(Pacing.ReadTimeout(0), 0ul);
    Pacing.SetScales(0.01, 0.1);
    EXPECT_EQ(Pacing.ReadTimeout(500), 50ul);
    EXPECT_EQ(Pacing.ReadTimeout(1), 1ul);
    Pacing.Sleep(20);
    EXPECT_EQ(Pacing.PausedMicroseconds(), 200u);
    Pacing.SetScale(0);
    EXPECT_EQ(Pacing.ReadTimeout(500), 500ul);
}
