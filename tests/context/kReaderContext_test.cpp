// The readers' context: what a bare one gives, the user-ID list it builds, its clock and sources.
#include <gtest/gtest.h>

#include "kReaderContext.h"
#include "kUtilityPlugin.h"

namespace {

const QByteArray kGm = kReaderContext::gmDefaultUserId();

TEST(ReaderContext, ABareContextHasNoPeerTheGmIdAndTheSystemClock)
{
    const kReaderContext bare;
    EXPECT_EQ(bare.crypto(), nullptr);
    EXPECT_EQ(bare.sm2UserIds(), QList<QByteArray>{kGm});
    bare.reportError(772); // no sink: nothing happens
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const QDateTime now = bare.nowUtc();
    EXPECT_EQ(now.timeSpec(), Qt::UTC);
    EXPECT_LE(before.msecsTo(now), 5000);
    EXPECT_GE(before.msecsTo(now), 0);
    EXPECT_EQ(kGm, QByteArray("1234567812345678"));
}

TEST(ReaderContext, UserIdsKeepTheirOrderOnceEachWithTheGmIdLast)
{
    const struct
    {
        const char* name;
        QList<QByteArray> given;
        QList<QByteArray> tried;
    } cases[] = {
        {"none", {}, {kGm}},
        {"one", {"4427093696512046"}, {"4427093696512046", kGm}},
        {"the GM ID given first stays first", {kGm, "A"}, {kGm, "A"}},
        {"duplicates and empty IDs dropped", {"A", "", "B", "A", kGm, "B"}, {"A", "B", kGm}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kReaderContext().setSm2UserIds(c.given).sm2UserIds(), c.tried);
    }
}

TEST(ReaderContext, NowIsFixedInUtcUntilCleared)
{
    kReaderContext context;
    const QDateTime fixed(QDate(2030, 2, 28), QTime(23, 59, 59), Qt::OffsetFromUTC, 8 * 3600);
    context.setNow(fixed);
    EXPECT_EQ(context.nowUtc(), fixed);
    EXPECT_EQ(context.nowUtc().timeSpec(), Qt::UTC);
    EXPECT_EQ(context.nowUtc().time(), QTime(15, 59, 59));
    context.setNow(QDateTime());
    EXPECT_LE(qAbs(context.nowUtc().secsTo(QDateTime::currentDateTimeUtc())), 5);
    // A clock that answers nothing usable falls back to the system's.
    context.setClock([] { return QDateTime(); });
    EXPECT_TRUE(context.nowUtc().isValid());
}

// The plug-in finds its peer and reads its settings only when a reader needs them, so its
// sources are asked at each use, never copied once.
TEST(ReaderContext, SourcesAreAskedAtEachUseAndCopiesShareNothing)
{
    kUtilityPlugin peer;
    int asked = 0;
    QByteArray configured = "first";
    QList<int> errors;
    kReaderContext context;
    context.setCryptoSource([&] { ++asked; return static_cast<IUtilityPlugin*>(&peer); })
        .setSm2UserIdSource([&] { return QList<QByteArray>{configured}; })
        .setErrorSink([&](int code) { errors << code; });
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(context.crypto(), &peer);
    EXPECT_EQ(context.crypto(), &peer);
    EXPECT_EQ(asked, 2);
    configured = "second";
    EXPECT_EQ(context.sm2UserIds().first(), QByteArray("second"));
    context.reportError(770);

    kReaderContext copy = context;
    copy.setCrypto(nullptr).setErrorSink(nullptr);
    copy.reportError(771);
    EXPECT_EQ(copy.crypto(), nullptr);
    EXPECT_EQ(context.crypto(), &peer);
    EXPECT_EQ(errors, QList<int>{770});
}

TEST(ReaderContext, TheStandardOneIsWhatWasSetLast)
{
    const kReaderContext saved = kReaderContext::standard();
    kReaderContext::setStandard(kReaderContext().setSm2UserIds({"X"}).setNow(QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC)));
    EXPECT_EQ(kReaderContext::standard().sm2UserIds(), (QList<QByteArray>{"X", kGm}));
    EXPECT_EQ(kReaderContext::standard().nowUtc().date().year(), 2001);
    kReaderContext::setStandard(saved);
}

} // namespace
