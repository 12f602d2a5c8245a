// Re-indenting answers and reading their code, without reordering or re-spelling anything.
#include <gtest/gtest.h>

#include "kJsonText.h"

namespace {

TEST(kJsonText, IndentKeepsOrderNumbersAndStrings)
{
    const QByteArray in = "{\"code\": 0,\"msg\": \"success\",\"data\": [{\"z\":\"a,b:{c}[d]\",\"big\":"
                          "12345678901234567890,\"q\":\"say \\\"hi\\\", ok\"},{}],\"e\":[]}";
    const QByteArray expected = "{\n"
                                "  \"code\": 0,\n"
                                "  \"msg\": \"success\",\n"
                                "  \"data\": [\n"
                                "    {\n"
                                "      \"z\": \"a,b:{c}[d]\",\n"
                                "      \"big\": 12345678901234567890,\n"
                                "      \"q\": \"say \\\"hi\\\", ok\"\n"
                                "    },\n"
                                "    {}\n"
                                "  ],\n"
                                "  \"e\": []\n"
                                "}";
    EXPECT_EQ(kJsonText::indent(in), expected);
}

TEST(kJsonText, IndentLeavesOtherTextAlone)
{
    for (const QByteArray& text : {QByteArray("ISealSignPlugin"), QByteArray(""), QByteArray("42"),
                                   QByteArray("the subject, not {found}")}) {
        SCOPED_TRACE(text.constData());
        EXPECT_EQ(kJsonText::indent(text), text);
    }
    // Unbalanced input must not underflow the depth.
    EXPECT_EQ(kJsonText::indent("[]]}"), "[]\n]\n}");
    EXPECT_EQ(kJsonText::indent("{\"a\":\"unterminated"), "{\n  \"a\": \"unterminated");
}

TEST(kJsonText, BlanksBetweenTokensAreNotDropped)
{
    // Broken answers must not change meaning when shown: "1 2" is not "12".
    EXPECT_EQ(kJsonText::indent("{\"code\":1 2}"), "{\n  \"code\": 1 2\n}");
    EXPECT_EQ(kJsonText::indent("[\"a\" \"b\" , true]"), "[\n  \"a\" \"b\",\n  true\n]");
}

TEST(kJsonText, DeepNestingIndentIsCapped)
{
    const QByteArray deep = QByteArray(5000, '[') + QByteArray(5000, ']');
    const QByteArray pretty = kJsonText::indent(deep);
    EXPECT_LT(pretty.size(), 1000000);
    EXPECT_EQ(pretty.count('['), 5000);
    EXPECT_EQ(pretty.count(']'), 5000);
}

TEST(kJsonText, EnvelopeCode)
{
    struct Case
    {
        const char* text;
        bool found;
        long long code;
    } cases[] = {
        {"{\"code\": 0,\"msg\": \"success\",\"data\": []}", true, 0},
        {"{\"code\":1024,\"msg\":\"find subject failed.\"}", true, 1024},
        {"{\"code\":-5}", true, -5},
        // Unescaped values break JSON; the leading code still counts.
        {"{\"code\": 0,\"msg\": \"success\",\"data\": [{\"name\":\"a \"quoted\" name\"}]}", true, 0},
        {"{\"code\":409,\"msg\":\"12050_\"x\"\"}", true, 409},
        {"{\"msg\":\"no code\"}", false, 0},
        {"{\"code\":\"7\"}", false, 0},
        // Numbers beyond long long are no code (converting them would be undefined).
        {"{\"code\":-3222222222222222222222222222222}", false, 0},
        {"{\"code\":1e300}", false, 0},
        {"{\"code\":9000000000000000000}", true, 9000000000000000000LL},
        // A repeated key: the first counts; an object there is no code (and leaks nothing).
        {"{\"code\":5,\"code\":7}", true, 5},
        {"{\"q\":\"\\\\\\\"b,\",\"code\" : {\"q\":\"*\\\\-3\\\"b,\" },\"code\" : -3 }", false, 0},
        // Trailing bytes make it no JSON document; the leading code still counts.
        {"{\"code\":8} trailing", true, 8},
        {"ISealSignPlugin", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        long long code = 12345;
        EXPECT_EQ(kJsonText::envelopeCode(c.text, code), c.found);
        if (c.found) {
            EXPECT_EQ(code, c.code);
        }
    }
}

} // namespace
