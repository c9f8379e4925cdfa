// The PAC file pages: files written byte for byte and evaluated by node,
// the list of files, and the refusals that leave every file as it was.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "process/whole_file.h"
#include "proxy_site.h"

namespace proxyconfig_test {
namespace {

constexpr const char *kMissing = "Required fields are missing - please reenter";

class ProxyConfigPac : public ProxySite {
protected:
    void SetUp() override {
        ProxySite::SetUp();
        pac_dir_ = Scratch() + "/pac";
        ::mkdir(pac_dir_.c_str(), 0755);
        WriteConf("Port 80\nPacFilePath   " + pac_dir_ + "  \n");
    }

    std::string PacFile(const std::string &name) const { return rez_test::ReadWholeFile(pac_dir_ + "/" + name); }

    // What node's FindProxyForURL of the file returns for the URL and host.
    std::string Evaluate(const std::string &name, const std::string &url, const std::string &host) {
        const std::string script = "const fs = require('fs'); eval(fs.readFileSync(process.argv[1], 'utf8'));"
                                   "process.stdout.write(String(FindProxyForURL(process.argv[2], process.argv[3])));";
        rez_test::ChildOptions options;
        options.timeout_ms = 60000;
        const rez_test::ChildResult run =
            rez_test::RunChild({"node", "-e", script, pac_dir_ + "/" + name, url, host}, options);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        return run.out;
    }

    std::string pac_dir_;
};

TEST_F(ProxyConfigPac, WrittenFilesHaveTheLayoutAndNodeAgrees) {
    const struct {
        const char *name;
        std::string pac, body, file, returns;
    } cases[] = {
        {"three entries", "all.pac",
         "ACTION=1&PACFILENAME=all.pac&PACPRIMARYTYPE=PROXY&PACPRIMARY=h&PACPRIMARYPORT=8080&PACSECONDARYTYPE=SOCKS"
         "&PACSECONDARY=s&PACSECONDARYPORT=&PACDIRECT=yes",
         "//Created by Lumbrel remote config-DO NOT EDIT\n//PRI PROXY h 8080 END\n//SEC SOCKS s END\n//DIR yes END\n"
         "function FindProxyForURL(url, host)\n  {\n  return \"PROXY h:8080; \" +\n         \"SOCKS s; \" +\n"
         "         \"DIRECT\";\n  }\n",
         "PROXY h:8080; SOCKS s; DIRECT"},
        {"only direct", "direct.pac", "ACTION=1&PACFILENAME=direct.pac&PACPRIMARYTYPE=PROXY&PACDIRECT=yes",
         "//Created by Lumbrel remote config-DO NOT EDIT\n//PRI END\n//SEC END\n//DIR yes END\n"
         "function FindProxyForURL(url, host)\n  {\n  return \"DIRECT\";\n  }\n",
         "DIRECT"},
        {"one proxy", "one.pac", "ACTION=3&PACFILENAME=one.pac&PACPRIMARYTYPE=SOCKS&PACPRIMARY=10.0.0.1&PACPRIMARYPORT=1080&PACDIRECT=no",
         "//Created by Lumbrel remote config-DO NOT EDIT\n//PRI SOCKS 10.0.0.1 1080 END\n//SEC END\n//DIR no END\n"
         "function FindProxyForURL(url, host)\n  {\n  return \"SOCKS 10.0.0.1:1080\";\n  }\n",
         "SOCKS 10.0.0.1:1080"},
        {"two proxies", "two.pac", "ACTION=1&PACFILENAME=two.pac&PACPRIMARYTYPE=PROXY&PACPRIMARY=p.example&PACSECONDARYTYPE=PROXY"
         "&PACSECONDARY=q.example&PACSECONDARYPORT=3128&PACDIRECT=no",
         "//Created by Lumbrel remote config-DO NOT EDIT\n//PRI PROXY p.example END\n//SEC PROXY q.example 3128 END\n"
         "//DIR no END\nfunction FindProxyForURL(url, host)\n  {\n  return \"PROXY p.example; \" +\n"
         "        \"PROXY q.example:3128\";\n  }\n",
         "PROXY p.example; PROXY q.example:3128"},
    };
    Start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = Post("/PACPROXY", c.body);
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(StatusItem(reply.body, "type"), "1") << StatusItem(reply.body, "message");
        const std::string &name = c.pac;
        EXPECT_EQ(PacFile(name), c.file);
        EXPECT_EQ(Evaluate(name, "http://a/", "a"), c.returns);
        EXPECT_NE(reply.body.find("<title>Proxy Auto-Configuration Files</title>"), std::string::npos);
        EXPECT_EQ(StatusItem(reply.body, "message"), "PAC file " + pac_dir_ + "/" + name + " successfuly updated.\n");
    }
}

TEST_F(ProxyConfigPac, EditingShowsTheStoredValues) {
    Start();
    ASSERT_EQ(Post("/PACPROXY", "ACTION=1&PACFILENAME=e.pac&PACPRIMARYTYPE=PROXY&PACPRIMARY=h&PACPRIMARYPORT=8080"
                                "&PACSECONDARYTYPE=SOCKS&PACSECONDARY=s&PACDIRECT=yes").status, 200);
    const Reply reply = Post("/PACFORM", "ACTION=3&EDITTARGET=e.pac");
    ASSERT_NE(reply.body.find("<title>Proxy Auto-Configuration File</title>"), std::string::npos) << reply.body;
    for (const char *expected : {"name='ACTION' value='3'", "name='PACFILENAME' value='e.pac'",
                                 "<option value='PROXY' SELECTED>PROXY\n<option value='SOCKS' >SOCKS",
                                 "name='PACPRIMARY' value='h'", "name='PACPRIMARYPORT' value='8080'",
                                 "<option value='PROXY' >PROXY\n<option value='SOCKS' SELECTED>SOCKS",
                                 "name='PACSECONDARY' value='s'", "name='PACSECONDARYPORT' value=''",
                                 "value='no' > no", "value='yes' CHECKED> yes"})
        EXPECT_NE(reply.body.find(expected), std::string::npos) << expected;
    // a primary line without values shows nothing selected
    rez_test::WriteWholeFile(pac_dir_ + "/empty.pac", "//PRI END\n//SEC END\n//DIR no END\n");
    const Reply empty = Post("/PACFORM", "ACTION=3&EDITTARGET=empty.pac");
    EXPECT_NE(empty.body.find("<option value='PROXY' >PROXY\n<option value='SOCKS' >SOCKS"), std::string::npos);
    EXPECT_NE(empty.body.find("name='PACPRIMARY' value=''"), std::string::npos);
}

TEST_F(ProxyConfigPac, SixtyFilesListSixtyRowsAndFortyNineNames) {
    for (int n = 0; n < 60; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "f%02d.pac", n);
        rez_test::WriteWholeFile(pac_dir_ + "/" + name, "//\n");
    }
    rez_test::WriteWholeFile(pac_dir_ + "/.hidden.pac", "");
    rez_test::WriteWholeFile(pac_dir_ + "/notes.txt", "");
    Start();
    const std::string body = Get("/PACFORM").body;
    size_t rows = 0, options = 0;
    for (size_t at = 0; (at = body.find("</td></tr>", at)) != std::string::npos; ++at) ++rows;
    for (size_t at = 0; (at = body.find("<OPTION>", at)) != std::string::npos; ++at) ++options;
    EXPECT_EQ(rows, 60u);
    EXPECT_EQ(options, 2u * 49u);
    EXPECT_NE(body.find("<tr><td>1</td><td>f00.pac</td></tr>"), std::string::npos);
    EXPECT_NE(body.find("<tr><td>60</td><td>f59.pac</td></tr>"), std::string::npos);
    EXPECT_NE(body.find("<OPTION>f48.pac"), std::string::npos);
    EXPECT_EQ(body.find("<OPTION>f49.pac"), std::string::npos);
    EXPECT_EQ(body.find(".hidden.pac"), std::string::npos);
    EXPECT_EQ(StatusItem(body, "type"), "0");
}

TEST_F(ProxyConfigPac, RefusalsWriteAndRemoveNothing) {
    rez_test::WriteWholeFile(pac_dir_ + "/keep.pac", "kept\n");
    rez_test::WriteWholeFile(Scratch() + "/outside.pac", "outside\n");
    const struct {
        const char *name;
        const char *path;
        std::string body, message;
    } cases[] = {
        {"upper-case suffix", "/PACFORM", "ACTION=1&CREATETARGET=PROXY.PAC", "PAC file suffix must be .pac - please reenter"},
        {"no name", "/PACFORM", "ACTION=1&CREATETARGET=", kMissing},
        {"existing file", "/PACFORM", "ACTION=1&CREATETARGET=keep.pac",
         "PAC file " + pac_dir_ + "/keep.pac already exists - cannot create.\n"},
        {"delete outside the directory", "/PACFORM", "ACTION=4&DELETETARGET=..%2Foutside.pac",
         kMissing},
        {"edit outside the directory", "/PACFORM", "ACTION=3&EDITTARGET=..%2Foutside.pac",
         kMissing},
        {"port without host", "/PACPROXY", "ACTION=1&PACFILENAME=n.pac&PACPRIMARYTYPE=PROXY&PACPRIMARYPORT=80&PACDIRECT=yes",
         kMissing},
        {"nothing to return", "/PACPROXY", "ACTION=1&PACFILENAME=n.pac&PACPRIMARYTYPE=PROXY&PACDIRECT=no",
         kMissing},
        {"quote in the host", "/PACPROXY",
         "ACTION=1&PACFILENAME=n.pac&PACPRIMARYTYPE=PROXY&PACPRIMARY=h%22%3Balert(1)%3B%22&PACDIRECT=yes",
         kMissing},
        {"type that is no proxy", "/PACPROXY", "ACTION=1&PACFILENAME=n.pac&PACPRIMARYTYPE=HTTP&PACPRIMARY=h&PACDIRECT=yes",
         kMissing},
        {"port that is no number", "/PACPROXY",
         "ACTION=1&PACFILENAME=n.pac&PACPRIMARYTYPE=PROXY&PACPRIMARY=h&PACPRIMARYPORT=80x&PACDIRECT=yes",
         kMissing},
        {"direct choice with a line end", "/PACPROXY",
         "ACTION=1&PACFILENAME=n.pac&PACPRIMARYTYPE=PROXY&PACPRIMARY=h&PACDIRECT=yes%0Aalert(1)",
         "The value entered is not valid"},
        {"file outside the directory", "/PACPROXY",
         "ACTION=1&PACFILENAME=..%2Fx.pac&PACPRIMARYTYPE=PROXY&PACPRIMARY=h&PACDIRECT=yes",
         kMissing},
    };
    Start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = Post(c.path, c.body);
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(StatusItem(reply.body, "type"), "3");
        EXPECT_EQ(StatusItem(reply.body, "message"), c.message);
        EXPECT_EQ(PacFile("keep.pac"), "kept\n");
        EXPECT_EQ(rez_test::ReadWholeFile(Scratch() + "/outside.pac"), "outside\n");
        EXPECT_FALSE(std::filesystem::exists(pac_dir_ + "/n.pac"));
        EXPECT_FALSE(std::filesystem::exists(Scratch() + "/x.pac"));
    }
}

TEST_F(ProxyConfigPac, CreateDeleteAndAMissingDirectory) {
    Start();
    Reply reply = Post("/PACFORM", "ACTION=1&CREATETARGET=new.pac++");
    EXPECT_NE(reply.body.find("<title>Proxy Auto-Configuration File</title>"), std::string::npos);
    EXPECT_NE(reply.body.find("name='PACFILENAME' value='new.pac'"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(pac_dir_ + "/new.pac")) << "the name is only checked";

    rez_test::WriteWholeFile(pac_dir_ + "/old.pac", "x");
    rez_test::WriteWholeFile(pac_dir_ + "/other.pac", "x");
    reply = Post("/PACFORM", "ACTION=4&DELETETARGET=old.pac");
    EXPECT_EQ(StatusItem(reply.body, "message"), "PAC file " + pac_dir_ + "/old.pac successfully deleted.");
    EXPECT_FALSE(std::filesystem::exists(pac_dir_ + "/old.pac"));
    EXPECT_EQ(StatusItem(reply.body, "type"), "1");
    EXPECT_NE(reply.body.find("<tr><td>1</td><td>other.pac</td></tr>"), std::string::npos) << "the list follows";

    ASSERT_EQ(StatusItem(Post("/PACFORM", "ACTION=4&DELETETARGET=other.pac").body, "type"), "1");
    reply = Get("/PACFORM");
    EXPECT_EQ(StatusItem(reply.body, "message"), "No PAC files found matching search criteria (" + pac_dir_ + "/*.pac).");
    EXPECT_EQ(StatusItem(reply.body, "type"), "1");

    WriteConf("Port 80\n");
    reply = Get("/PACFORM");
    EXPECT_EQ(StatusItem(reply.body, "message"),
              "Directive PacFilePath is not defined in server config file, please add directive before continuing.");
    EXPECT_EQ(StatusItem(reply.body, "type"), "3");
    reply = Post("/PACPROXY", "ACTION=1&PACFILENAME=n.pac&PACPRIMARYTYPE=PROXY&PACPRIMARY=h&PACDIRECT=yes");
    EXPECT_EQ(StatusItem(reply.body, "type"), "3");
    EXPECT_EQ(Conf(), "Port 80\n") << "the pages never change the configuration";
}

}  // namespace
}  // namespace proxyconfig_test
