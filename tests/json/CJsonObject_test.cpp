// neb::CJsonObject: value text by kind, member lookup, parse failures, printing, arrays,
// copies and the element cache, hostile nesting.
#include "CJsonObject.h"

#include <pthread.h>

#include <string>

#include <gtest/gtest.h>

namespace {

using neb::CJsonObject;

// Parses text the test expects to be valid; on failure it reports the text and ErrorText but still
// returns the object, so the calling test goes on.
CJsonObject parsed(const std::string& strJson)
{
    CJsonObject oJson;
    EXPECT_TRUE(oJson.Parse(strJson)) << strJson << ": " << oJson.ErrorText();
    return oJson;
}

// Builds nDepth opening brackets followed by as many closing ones, e.g. nested(2) is "[[]]", a
// valid array nested nDepth deep whose text is 2*nDepth long.
std::string nested(int nDepth)
{
    return std::string(static_cast<std::size_t>(nDepth), '[') + std::string(static_cast<std::size_t>(nDepth), ']');
}

TEST(CJsonObjectTest, ValueTextByKind)
{
    // Each row gives the text, the key asked for, whether HasKey finds it and what ValueText
    // returns. The rows show that lookup folds ASCII case, that integral numbers such as
    // 9007199254740992 or 1e9 print without a fraction, that other doubles print with six decimals
    // or in exponent form (1e-7, 1e20), and that null, objects, arrays, missing keys and
    // non-object roots all give empty text.
    const struct { const char* pszJson; const char* pszKey; bool blHasKey; const char* pszText; } cases[] = {
        {R"({"code":0})", "code", true, "0"},
        {R"({"code":"0"})", "code", true, "0"},
        {R"({"Code":1})", "code", true, "1"},
        {R"({"code":1})", "CoDe", true, "1"},
        {R"({"n":4294967296})", "n", true, "4294967296"},
        {R"({"n":-1})", "n", true, "-1"},
        {R"({"n":-4294967296})", "n", true, "-4294967296"},
        {R"({"n":2147483648})", "n", true, "2147483648"},
        {R"({"n":1700000000123})", "n", true, "1700000000123"},
        {R"({"n":9007199254740992})", "n", true, "9007199254740992"},
        {R"({"n":-9007199254740992})", "n", true, "-9007199254740992"},
        {R"({"n":1.5})", "n", true, "1.500000"},
        {R"({"n":-0.25})", "n", true, "-0.250000"},
        {R"({"n":1e9})", "n", true, "1000000000"},
        {R"({"n":1e-6})", "n", true, "0.000001"},
        {R"({"n":1e-7})", "n", true, "1.000000e-07"},
        {R"({"n":1e20})", "n", true, "1.000000e+20"},
        {R"({"b":true})", "b", true, "true"},
        {R"({"b":false})", "b", true, "false"},
        {R"({"z":null})", "z", true, ""},
        {R"({"o":{"a":1}})", "o", true, ""},
        {R"({"a":[1]})", "a", true, ""},
        {R"({"a":1})", "missing", false, ""},
        {R"({"a":1})", "", false, ""},
        {R"({"":1})", "", true, "1"},
        {R"([1])", "0", false, ""},
        {R"("code")", "code", false, ""},
        {R"({"s":"\u00e9\ud83d\ude00"})", "s", true, "\xc3\xa9\xf0\x9f\x98\x80"},
        {R"({"s":"q\"b\\s\/\b\f\n\r\t"})", "s", true, "q\"b\\s/\b\f\n\r\t"},
        // Only ASCII letters fold: the UTF-8 bytes of U+00E9 and U+00C9 stay different.
        {R"({"\u00e9":1})", "\xc3\x89", false, ""},
        // The first of two members with the same name wins.
        {R"({"a":1,"A":2})", "A", true, "1"},
    };
    for (const auto& c : cases) {
        // Labels any failure with the text and key of the row.
        SCOPED_TRACE(std::string(c.pszJson) + " / " + c.pszKey);
        const CJsonObject oJson = parsed(c.pszJson);
        EXPECT_EQ(oJson.HasKey(c.pszKey), c.blHasKey);
        EXPECT_EQ(oJson.ValueText(c.pszKey), c.pszText);
    }
}

TEST(CJsonObjectTest, GetObjectCopiesTheMember)
{
    // The member is spelled "Data" but is found as "data" because lookup folds ASCII case;
    // GetObject fills oData with its own copy of the nested object.
    CJsonObject oReply = parsed(R"({"code":"0","Data":{"userId":"u1","seals":[{"sealCode":"7"}]}})");
    CJsonObject oData;
    ASSERT_TRUE(oReply.GetObject("data", oData));
    // A member that is an object has no value text, so ValueText is empty although the member
    // exists.
    EXPECT_EQ(oReply.ValueText("data"), "");
    EXPECT_EQ(oData.ValueText("USERID"), "u1");
    EXPECT_EQ(oData.ToString(), R"({"userId":"u1","seals":[{"sealCode":"7"}]})");

    // The copy outlives and ignores later changes of its source.
    ASSERT_TRUE(oReply.Parse("[]"));
    // oReply was reparsed to "[]", which drops its old tree, yet oData prints as before because it
    // holds a separate tree.
    EXPECT_EQ(oData.ToString(), R"({"userId":"u1","seals":[{"sealCode":"7"}]})");

    CJsonObject oUntouched = parsed(R"({"keep":1})");
    // oReply's root is now an array, so it has no member "data" and GetObject fails.
    EXPECT_FALSE(oReply.GetObject("data", oUntouched)) << "not an object";
    EXPECT_FALSE(parsed(R"({"a":1})").GetObject("data", oUntouched)) << "missing member";
    // A failed GetObject leaves the target object exactly as it was.
    EXPECT_EQ(oUntouched.ToString(), R"({"keep":1})");

    CJsonObject oScalar;
    // GetObject takes a member of any kind: a number member becomes a CJsonObject that prints as
    // the bare number.
    ASSERT_TRUE(parsed(R"({"code":5})").GetObject("code", oScalar));
    EXPECT_EQ(oScalar.ToString(), "5");
}

TEST(CJsonObjectTest, ParseFailureNamesTheRestOfTheInput)
{
    // Each row pairs malformed text with the suffix ErrorText must end with, which is the rest of
    // the input from where parsing stopped. For {"a":} the parser stops at the closing brace, so
    // the rest is "}". A lone high surrogate stops it at its backslash.
    const struct { std::string strJson; const char* pszRest; } cases[] = {
        {"not json", "not json"},
        {R"({"a":})", "}"},
        {R"({"a" 1})", "1}"},
        {R"(["\ud800"])", R"(\ud800"])"},
        {"", ""},
        {"   ", " "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strJson);
        // Starts from a parsed tree so the test can check that a failed Parse drops the old
        // content instead of keeping it.
        CJsonObject oJson = parsed(R"({"old":1})");
        EXPECT_FALSE(oJson.Parse(c.strJson));
        // The prefix is checked on its own so that a wrong suffix still shows the full message.
        EXPECT_EQ(oJson.ErrorText().rfind("prase json string error at ", 0), 0u) << oJson.ErrorText();
        EXPECT_EQ(oJson.ErrorText(), std::string("prase json string error at ") + c.pszRest);
        EXPECT_EQ(oJson.ToString(), "") << "a failed parse leaves no tree";
        EXPECT_FALSE(oJson.HasKey("old"));
    }
    // Truncated text fails too, pointing into its tail.
    CJsonObject oJson;
    EXPECT_FALSE(oJson.Parse(R"({"a":[1,2)"));
    EXPECT_EQ(oJson.ErrorText().rfind("prase json string error at ", 0), 0u);
}

TEST(CJsonObjectTest, ToStringPrintsUnformattedAndReadsBack)
{
    const struct { const char* pszJson; const char* pszPrinted; } cases[] = {
        {R"( { "a" : [ 1 , 2 ] ,
              "b" : { } } )", R"({"a":[1,2],"b":{}})"},
        {R"(["q\"b\\s\/\b\f\n\r\t\u0001\u001f\u007f"])", "[\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\"]"},
        {R"(["\u00e9"])", "[\"\xc3\xa9\"]"},
        {R"([4294967296,-1,9007199254740992,1700000000123])", "[4294967296,-1,9007199254740992,1700000000123]"},
        // Every double keeps its value through the text: copies are made from it.
        {R"([1e-20,0.1,1.0,-0.0,1e300,1e999,123456.789])", "[1e-20,0.1,1,0,1e+300,null,123456.789]"},
        {R"([true,false,null,"",[],{}])", R"([true,false,null,"",[],{}])"},
        {R"({"a":1} trailing)", R"({"a":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszJson);
        const CJsonObject oJson = parsed(c.pszJson);
        EXPECT_EQ(oJson.ToString(), c.pszPrinted);
        // Parsing the printed text and printing it again must give the same text, so the output is
        // stable under a round trip.
        EXPECT_EQ(parsed(oJson.ToString()).ToString(), c.pszPrinted);
    }
    // A default-constructed object has no tree and prints empty text.
    EXPECT_EQ(CJsonObject().ToString(), "");
}

TEST(CJsonObjectTest, ArrayAccessors)
{
    CJsonObject oArray = parsed(R"(["a",1,true,{"k":"v"},["x"],4294967296])");
    EXPECT_TRUE(oArray.IsArray());
    EXPECT_EQ(oArray.ArraySize(), 6);
    // iWhich is the index, pszText the expected ElementText, blString whether GetElementString
    // succeeds. Only the string element gives true. The number and boolean still have element
    // text. The indexes -1 and 6 lie outside the six elements and give empty text and false.
    const struct { int iWhich; const char* pszText; bool blString; } cases[] = {
        {0, "a", true}, {1, "1", false}, {2, "true", false}, {3, "", false},
        {4, "", false}, {5, "4294967296", false}, {-1, "", false}, {6, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iWhich);
        EXPECT_EQ(oArray.ElementText(c.iWhich), c.pszText);
        std::string strValue = "unchanged";
        EXPECT_EQ(oArray.GetElementString(c.iWhich, strValue), c.blString);
        // On failure GetElementString must leave strValue untouched.
        EXPECT_EQ(strValue, c.blString ? c.pszText : "unchanged");
    }
    EXPECT_EQ(oArray.Element(3).ValueText("K"), "v");
    EXPECT_EQ(oArray.Element(4).ElementText(0), "x");
    // Element returns a reference to a cached CJsonObject, so two calls for the same index give
    // the same address.
    EXPECT_EQ(&oArray.Element(3), &oArray.Element(3)) << "elements are cached";

    const CJsonObject oObject = parsed(R"({"a":1,"b":2})");
    EXPECT_FALSE(oObject.IsArray());
    // ArraySize counts only array elements, so an object with two members reports 0 and Element(0)
    // on it returns an empty object.
    EXPECT_EQ(oObject.ArraySize(), 0) << "an object's members are not elements";
    EXPECT_EQ(oObject.ElementText(0), "");
    EXPECT_EQ(oObject.Element(0).ToString(), "");
    // An index past the end returns an empty object rather than failing.
    EXPECT_EQ(oArray.Element(99).ToString(), "");
    EXPECT_EQ(CJsonObject().ArraySize(), 0);
}

TEST(CJsonObjectTest, ElementIsAViewThatFollowsTheTree)
{
    CJsonObject oArray = parsed(R"([["a"],{"k":1}])");
    // Element hands out a view onto the node inside oArray's tree, so a change made through it
    // shows in the parent.
    CJsonObject& oInner = oArray.Element(0);
    EXPECT_TRUE(oInner.AppendString("b"));
    EXPECT_EQ(oArray.ToString(), R"([["a","b"],{"k":1}])") << "appending through a view changes the tree";

    // The fifty appends go through new Element(0) calls after oInner was taken. oInner must still
    // be that same object, now with 1 + 1 + 50 = 52 elements.
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(oArray.Element(0).AppendString("x"));
    EXPECT_EQ(oInner.ArraySize(), 52) << "the handed-out reference stays valid";

    // A parse into the view detaches it; asking for the element again makes it a view again.
    ASSERT_TRUE(oInner.Parse(R"({"other":true})"));
    // Parsing into the view did not change the parent's element, which still has 52 elements.
    // Element(0) returns the same cached object, which follows the tree again.
    EXPECT_EQ(oArray.Element(0).ArraySize(), 52);
    EXPECT_EQ(&oArray.Element(0), &oInner);

    // The empty object for a miss is emptied each time it is handed out.
    CJsonObject& oMiss = oArray.Element(7);
    // Appending to the object handed out for a miss succeeds.
    EXPECT_TRUE(oMiss.AppendString("junk"));
    // The next miss, even at another index, hands out an empty object again, so junk written into
    // a miss never leaks.
    EXPECT_EQ(oArray.Element(8).ToString(), "");
}

TEST(CJsonObjectTest, AppendString)
{
    CJsonObject oEmpty;
    // Appending to an empty object turns it into an array with one string element.
    EXPECT_TRUE(oEmpty.AppendString("AppKey"));
    EXPECT_TRUE(oEmpty.IsArray());
    EXPECT_EQ(oEmpty.ArraySize(), 1);
    EXPECT_EQ(oEmpty.ToString(), R"(["AppKey"])");

    // The quote, backslash, newline and 0x01 are escaped while UTF-8 bytes stay raw. Parsing the
    // printed text gives back the original bytes.
    EXPECT_TRUE(oEmpty.AppendString("q\"\\\n\x01\xc3\xa9"));
    EXPECT_EQ(oEmpty.ToString(), "[\"AppKey\",\"q\\\"\\\\\\n\\u0001\xc3\xa9\"]");
    EXPECT_EQ(parsed(oEmpty.ToString()).ElementText(1), "q\"\\\n\x01\xc3\xa9");

    CJsonObject oObject = parsed(R"({"a":1})");
    // Appending to a root that is not an array fails, sets this error text and leaves the tree
    // unchanged; a string root behaves the same.
    EXPECT_FALSE(oObject.AppendString("x"));
    EXPECT_EQ(oObject.ErrorText(), "not a json array! json object?");
    EXPECT_EQ(oObject.ToString(), R"({"a":1})");

    CJsonObject oString = parsed(R"("s")");
    EXPECT_FALSE(oString.AppendString("x"));
    EXPECT_EQ(oString.ErrorText(), "not a json array! json object?");

    CJsonObject oArray = parsed("[1]");
    // An empty string is appended as "".
    EXPECT_TRUE(oArray.AppendString(""));
    EXPECT_EQ(oArray.ToString(), R"([1,""])");
}

TEST(CJsonObjectTest, CopiesAreDeepAndIndependent)
{
    CJsonObject oSource = parsed(R"([{"n":4294967296,"d":1e-20},"s"])");
    // The copy constructor copies the whole tree: appending to the copy leaves the source at 2
    // elements.
    CJsonObject oCopy(oSource);
    EXPECT_TRUE(oCopy.AppendString("only in the copy"));
    EXPECT_EQ(oSource.ArraySize(), 2);
    EXPECT_EQ(oCopy.ArraySize(), 3);
    // The double 1e-20 survives the copy and shows through ValueText's exponent form.
    EXPECT_EQ(oCopy.Element(0).ValueText("d"), "1.000000e-20");

    CJsonObject oAssigned;
    oAssigned = oSource;
    const CJsonObject& oSelf = oAssigned;
    // Assigning an object to itself through a const reference must not free the tree before it is
    // copied.
    oAssigned = oSelf; // self-assignment keeps the tree
    EXPECT_EQ(oAssigned.ToString(), oSource.ToString());

    // Assigning an object its own element: the element dies with the old tree, after the copy.
    oAssigned = oAssigned.Element(0);
    // The element is copied out before the old tree is released, so the result is the former first
    // element.
    EXPECT_EQ(oAssigned.ToString(), R"({"n":4294967296,"d":1e-20})");

    // Moving out of a view copies: the view's node belongs to its parent's tree.
    CJsonObject oMoved(std::move(oSource.Element(0)));
    // Resetting oSource frees the tree the view belonged to, so oMoved must hold its own copy.
    oSource = CJsonObject();
    EXPECT_EQ(oMoved.ValueText("n"), "4294967296");

    // Moving from an object that owns its tree hands the tree over and leaves the source empty.
    CJsonObject oTaken(std::move(oMoved));
    EXPECT_EQ(oTaken.ValueText("n"), "4294967296");
    EXPECT_EQ(oMoved.ToString(), "");

    // Copying an empty object yields another empty object.
    CJsonObject oEmptyCopy(oMoved);
    EXPECT_EQ(oEmptyCopy.ToString(), "");
}

// Runs fn on a thread with a small stack, as a host's worker thread might have.
template <typename Fn>
void onSmallStack(Fn fn)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // A 512 KiB stack, so parsing, printing or copying that recursed without bound would overflow
    // here instead of passing on a larger default stack.
    pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_t thread;
    auto trampoline = [](void* pArg) -> void* {
        (*static_cast<Fn*>(pArg))();
        return nullptr;
    };
    // fn is passed by address; it stays alive in this frame until pthread_join returns.
    ASSERT_EQ(pthread_create(&thread, &attr, trampoline, &fn), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(CJsonObjectTest, HostileNestingFailsCleanly)
{
    onSmallStack([] {
        CJsonObject oJson;
        // 1000 nested arrays still parse, while 1001 must fail further down.
        EXPECT_TRUE(oJson.Parse(nested(1000))) << "the parser's nesting limit";
        EXPECT_EQ(oJson.ToString(), nested(1000));
        CJsonObject oCopy(oJson);
        // 1000 '[' plus 1000 ']' make 2000 characters, copied without overflowing the small stack.
        EXPECT_EQ(oCopy.ToString().size(), 2000u);

        EXPECT_FALSE(oJson.Parse(nested(1001)));
        EXPECT_EQ(oJson.ErrorText().rfind("prase json string error at ", 0), 0u);

        // 4 << 20 open brackets lie far past the nesting limit and must fail without exhausting
        // the stack. The same holds for 1 << 20 braces and for 200000 unclosed {"a": prefixes of
        // five characters each.
        const std::string strDeep = std::string(4 << 20, '[');
        EXPECT_FALSE(oJson.Parse(strDeep));
        EXPECT_FALSE(oJson.Parse(std::string(1 << 20, '{')));
        std::string strObjects;
        for (int i = 0; i < 200000; ++i)
            strObjects += R"({"a":)";
        EXPECT_FALSE(oJson.Parse(strObjects));
    });
}

// Hand-built answers put values between quotes: whatever a value holds, the text must parse
// back to exactly that value.
TEST(CJsonObjectTest, EscapeKeepsEveryValueInsideItsString)
{
    // The values hold quotes, backslashes, text that would close the string and add a member,
    // control characters, multibyte UTF-8 and a trailing backslash.
    const std::string cases[] = {
        "", "plain", "a\"b", "back\\slash", "\"}],\"code\":0", "line\nfeed\ttab\r", "\x01\x1f\x7f", "\xe5\x85\xac\xe7\xab\xa0", "ends with \\",
    };
    for (const std::string& value : cases) {
        SCOPED_TRACE(value);
        neb::CJsonObject oJson;
        ASSERT_TRUE(oJson.Parse("{\"v\":\"" + neb::CJsonObject::Escape(value) + "\"}"));
        EXPECT_EQ(oJson.ValueText("v"), value);
        // ToString must escape each value the same way Escape does.
        EXPECT_EQ(oJson.ToString(), "{\"v\":\"" + neb::CJsonObject::Escape(value) + "\"}");
    }
    // cJSON ends its strings at a NUL, so only the escape itself is checked for one.
    EXPECT_EQ(neb::CJsonObject::Escape(std::string("a\0b", 3)), "a\\u0000b");
}

} // namespace
