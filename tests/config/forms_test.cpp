// Form bodies, the field table and every validator, with the messages of a
// real "config" catalogue built by genrb (and without one).

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalogs/private_catalog_root.h"
#include "config/form_input.h"
#include "config_fixture.h"

namespace {

using config_test::ConfigTest;

std::string Messages(int count, const char *prefix) {
    std::string body = "{ ";
    for (int n = 1; n <= count; ++n) body += std::string(n > 1 ? ", " : "") + "\"" + prefix + std::to_string(n) + "\"";
    return body + " }";
}

void WriteConfigCatalog() {
    const std::string root = rez_test::EnterPrivateCatalogRoot();
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault("en_US", &status);
    std::string set2 = "{ ";
    for (int n = 1; n <= 20; ++n) set2 += std::string(n > 1 ? ", " : "") + (n == 13 ? "\"Bad value: %s\"" : "\"m\"");
    set2 += " }";
    std::string set1 = Messages(300, "field ");
    set1.replace(set1.find("\"field 116\""), std::strlen("\"field 116\""), "\"no field %s here\"");
    rez_test::WriteCatalogBundle(root, "config", "en", "1:array " + set1 + "\n2:array " + set2);
}

std::vector<std::string> Pairs(FormArg *arguments) {
    std::vector<std::string> pairs;
    for (FormArg *a = arguments; a != nullptr; a = a->next)
        pairs.push_back(a->value != nullptr ? std::string(a->name) + "=" + a->value : a->name);
    FreeArguments(arguments);
    return pairs;
}

TEST(FormInput, BodiesDecode) {
    const struct {
        const char *body;
        std::vector<std::string> want;
    } cases[] = {
        {"a=1&&b", {"a=1", "b"}},
        {"x=one+two&y=%2B&z=%41%4a", {"x=one two", "y=+", "z=AJ"}},
        {"n%41me=v=w&=empty&t=%", {"n%41me=v=w", "=empty", "t=%"}},
        {"q=%zz%4", {"q=\0%4"}},
        {"&&", {}},
        {"", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        std::vector<std::string> want = c.want;
        if (std::strcmp(c.body, "q=%zz%4") == 0) want = {"q="};  // %zz decodes to the byte 0, which ends the value
        EXPECT_EQ(Pairs(ParseArguments(c.body, std::strlen(c.body))), want);
    }
    EXPECT_EQ(ReadArguments(0), nullptr);
    char text[] = "a+b%20c";
    PlusesToSpaces(text);
    TranslateEscapes(text);
    EXPECT_STREQ(text, "a b c");
}

class FormTool : public ConfigTest {};

TEST_F(FormTool, ReadsTheBytesThatArriveFromStandardInput) {
    const auto out = Tool({"form\t11\nPORT=8%30&b", "echo\tafter", "form\t500\nUSERNAME=a+b&x=%41"});
    EXPECT_EQ(out, (std::vector<std::string>{"PORT=80", "b", "end", "after", "USERNAME=a b", "x=A\\n", "end"}))
        << "the body ends where the input ends, its last line end included";
}

TEST(FieldTable, SortedAndLookedUpInUpperCase) {
    for (int i = 1; i < VARLIST_COUNT; ++i) ASSERT_LT(std::strcmp(varList[i - 1].name, varList[i].name), 0) << i;
    for (int i = 0; i < VARLIST_COUNT; ++i) {
        ASSERT_EQ(GetVarIndex(varList[i].name), i);
        ASSERT_GT(varList[i].id, 0);
    }
    EXPECT_EQ(GetVarIndex("port"), GetVarIndex("PORT"));
    EXPECT_EQ(HashValue("Port"), FIELD_PORT);
    EXPECT_EQ(GetVarIndex("NOSUCHFIELD"), -1);
    EXPECT_EQ(HashValue("NOSUCHFIELD"), -1);
    EXPECT_EQ(GetVarIndex(nullptr), -1);
}

TEST(FieldValidation, EveryValidatorOnItsFields) {
    WriteConfigCatalog();
    const struct {
        const char *field;
        const char *value;
        bool valid;
    } cases[] = {
        {"ADMINPORT", "", true},           {"ADMINPORT", "  42  ", true},      {"ADMINPORT", "65536", false},
        {"ADMINPORT", "42a", false},       {"ADMINPORT", "-", true},           {"MAXURLS", "-99999999", true},
        {"DIRSHOWMAXLENGTH", "2", false},  {"DIRSHOWMAXLENGTH", "+256", true}, {"RETRYINTV", "59", false},
        {"PORT", "80,8080", true},         {"PORT", "80 8080", false},         {"PORT", "8o", false},
        {"ACCESSLOG", "access", false},    {"ACCESSLOG", "/var/log/access", true},
        {"ACCESSLOG", "c:/log", false},    {"ACCESSLOG", "/var/log/", false},  {"ACCESSLOG", "\"/var/a b\"", true},
        {"ACCESSLOG", "/a\\b/c", false},   {"ACCESSLOG", "/var/lo*/x", false}, {"WELCOME", "index.html", true},
        {"WELCOME", "a|b", false},         {"PROTECTFILES", "/docs/*.html", true},
        {"SERVERROOT", "/srv/www", true},  {"SERVERROOT", "/srv;rm", false},   {"SERVERROOT", "/srv/\xC3\xA9", false},
        {"FILEPATH", "/files/*", true},    {"FILEPATH", "http://x/*", true},   {"FILEPATH", "/a?b", false},
        {"ADDICONURL", "/icons/x.gif", true}, {"ADDICONURL", "/icons/*.gif", false},
        {"HTTPPROXY", "http://proxy:8080/", true}, {"HTTPPROXY", "http://a b/", false},
        {"HTTPPROXY", "http://x/?q", false}, {"HTTPPROXY", "http://x/+", false},
        {"HOSTNAME", "www.example.com", true}, {"HOSTNAME", "*.example.com", false},
        {"HOSTNAME", "a:b", false},        {"HOSTNAME", "1.2.3.4", true},      {"HOSTNAME", "-bad", false},
        {"IPADDRESS", "*.example.com", true}, {"IPADDRESS", "10.1.*", true},   {"IPADDRESS", "10.*.5", false},
        {"IPADDRESS", "*", true},          {"IPADDRESS", "*x", false},         {"IPADDRESS", "10.1.", true},
        {"ADDEXTENSION", ".html", true},   {"ADDEXTENSION", "html", false},
        {"ARRAYNAME", "array1", true},     {"ARRAYNAME", "array 1", false},    {"ARRAYNAME", "caf\x82", true},
        {"GROUP", "Web Admins (EU)", true}, {"GROUP", "a;b", false},
        {"USERNAMEOE", "%%CLIENT%%", true}, {"USERNAMEOE", "abcdefgh", true},  {"USERNAMEOE", "abcdefghi", false},
        {"USERNAMEOE", "1abc", false},     {"EXCEPTIONCODES", "404, 500\t503", true},
        {"EXCEPTIONCODES", "404;500", false}, {"DESC", "anything at all <>", true},
        // control characters are refused whatever the row says
        {"DESC", "x\nServerInit /evil.so", false}, {"DESC", "x\r", false}, {"DESC", "\x7F", false},
        {"DESC", "tab\tis fine", true},    {"PORT", "80\n", false},            {"WELCOME", "%0AServerInit", true},
        // every port of the list must be one a server can listen on
        {"PORT", "0", false},              {"PORT", "65536", false},           {"PORT", "70000", false},
        {"PORT", "99999999999", false},    {"PORT", "8080,0", false},          {"PORT", "1,65535", true},
        {"PORT", "80,,8080", true},        {"PORT", "8080,8080", true},        {"PORT", ",", true},
        {"PORT", "00080", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.field) + " = " + c.value);
        char *message = ValidateField(c.field, c.value);
        EXPECT_EQ(message == nullptr, c.valid) << (message != nullptr ? message : "");
        if (message != nullptr && !c.valid) {
            const std::string want = "Bad value: field " + std::to_string(varList[GetVarIndex(c.field)].message);
            EXPECT_EQ(message, want);
        }
        std::free(message);
    }
    char *unknown = ValidateField("nosuch", "1");
    EXPECT_STREQ(unknown, "Bad value: no field nosuch here");
    std::free(unknown);
    EXPECT_EQ(IsValidExceptionCodes(nullptr, -1, -1, "EXCEPTIONCODES"), 0);
}

TEST(FieldValidation, RefusalsStandWithoutACatalogue) {
    rez_test::EnterPrivateCatalogRoot();
    char *message = ValidateField("ADMINPORT", "70000");
    EXPECT_STREQ(message, "The value entered is not valid");
    std::free(message);
    message = ValidateField("DESC", "a\nb");
    EXPECT_STREQ(message, "The value entered is not valid");
    std::free(message);
    message = ValidateField("NOSUCH", "a");
    EXPECT_STREQ(message, "Unknown field NOSUCH");
    std::free(message);
    EXPECT_EQ(ValidateField("ADMINPORT", "80"), nullptr);
}

TEST_F(FormTool, ValidateCommand) {
    const auto out = Tool({"validate\tport\t80", "validate\tport\t80\\nServerInit /x", "validate\tnosuch\t1"});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], "valid");
    EXPECT_EQ(out[1].rfind("invalid ", 0), 0u);
    EXPECT_EQ(out[2].rfind("invalid ", 0), 0u);
}

}  // namespace
