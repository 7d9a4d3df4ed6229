// se_host end to end: a separate process loads libhalvane from the device root, opens a
// logical channel, selects an applet, exchanges APDUs and closes.
#include <child_process.h>
#include <temp_device_root.h>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>

namespace {

// Runs the built se_host once on a script and returns what it printed, with the exit status
// through status. The device root is a local that lasts for this one call, and the script file is
// written into it. Tests that look at standard error, or keep files over several runs, start the
// process themselves instead.
std::string run(const std::vector<std::string>& args, const std::string& script, int* status) {
    testsupport::TempDeviceRoot root;
    std::string path = root.path() + "/script.txt";
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete on disk before the child opens it.
    std::ofstream(path) << script;
    std::vector<std::string> argv = {testsupport::build_path("tools/se_host/se_host")};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(path);
    testsupport::ChildProcess child;
    EXPECT_TRUE(child.start(argv, {"KV_LOG_QUIET=1"}));
    *status = child.wait(20000);
    return child.stdout_text();
}

TEST(SeHost, OpensSelectsExchangesAndCloses) {
    int status = -1;
    // An applet is given as AID:select response and an answer as command:response. An answer
    // carries its own status word at the end, so 1122339000 comes back as response 112233 SW 9000.
    std::string out = run({"--applet", "A0000001510000:6F03840151", "--answer",
                           "01CA0001:1122339000", "--answer", "00CA0002:449000"},
                          "# basic channel, one logical channel\n"
                          "init\n"
                          "basic\n"
                          "open A0000001510000\n"
                          "send 01CA0001\n"
                          "send 00CA0002\n"
                          "send 01CA0003\n"
                          "close 1\n"
                          "end\n",
                          &status);
    // No answer is set for 01CA0003, so it gets SW 6D00. Its transport status is still 0, which is
    // why the run as a whole ends with 0.
    EXPECT_EQ(out,
              "init: result 0\n"
              "basic: result 0\n"
              "open A0000001510000: channel 1 status 0x00000000 response 6F03840151 SW 9000\n"
              "send 01CA0001: status 0x00000000 response 112233 SW 9000\n"
              "send 00CA0002: status 0x00000000 response 44 SW 9000\n"
              "send 01CA0003: status 0x00000000 SW 6D00\n"
              "close 1: status 0x00000000\n"
              "end: result 0\n");
    EXPECT_EQ(status, 0);
}

TEST(SeHost, ReportsRefusalsAndBadInput) {
    int status = -1;
    std::string out = run({"--vendor", "2"},
                          "basic\n"
                          "open A0000009\n"
                          "send 02CA0001\n"
                          "send 0\n"
                          "frobnicate\n",
                          &status);
    // Each refused line is reported and the script goes on to the next, so one run covers them
    // all. "send 0" has an odd number of digits and is no whole byte.
    EXPECT_EQ(out,
              "basic: result 0\n"
              "open A0000009: channel 1 status 0xFFFF0008 SW 6A82\n"
              "send 02CA0001: status 0xFFFF0000\n"  // channel 2 is not open
              "send 0: bad hex\n"
              "frobnicate: unknown command\n");
    // A script that ran but had failing lines ends with 1; a host that could not start its work,
    // as below, ends with 2.
    EXPECT_EQ(status, 1);

    testsupport::ChildProcess child;
    ASSERT_TRUE(child.start({testsupport::build_path("tools/se_host/se_host"), "--lib",
                             "/nonexistent/libhalvane.so"}));
    EXPECT_EQ(child.wait(20000), 2);
    EXPECT_NE(child.stderr_text().find("se_host: cannot load /nonexistent/libhalvane.so"),
              std::string::npos);
}

TEST(SeHost, RefusesBadOptionsAndFilesWithUsageStatus) {
    testsupport::TempDeviceRoot root;
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // The values sit at or past the edges: a second colon, a sign inside hex, trailing letters,
    // 256 for a byte, and a count of twenty digits that overflows 64 bits. The texts are
    // fragments, since the temporary path in some messages differs from run to run.
    const Case cases[] = {
            {{"--applet", "A000:6F00:1234"}, "se_host: bad applet A000:6F00:1234"},
            {{"--applet", "A0+1"}, "se_host: bad applet A0+1"},
            {{"--vendor", "abc"}, "se_host: bad vendor abc"},
            {{"--vendor", "3x"}, "se_host: bad vendor 3x"},
            {{"--vendor", "256"}, "se_host: bad vendor 256"},
            {{"--channels", "-5"}, "se_host: bad channel count -5"},
            {{"--channels", "0"}, "se_host: bad channel count 0"},
            {{"--channels", "21"}, "se_host: bad channel count 21"},
            {{"--channels", "99999999999999999999"}, "se_host: bad channel count 9999"},
            {{root.path() + "/missing.txt"}, "missing.txt: No such file or directory"},
            {{root.path()}, ": Is a directory"},
            {{"--bogus"}, "usage: se_host"},
    };
    for (const Case& c : cases) {
        // Names the first argument of the row in a failure message, as all rows share the same
        // assertions.
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> argv = {testsupport::build_path("tools/se_host/se_host")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        testsupport::ChildProcess child;
        ASSERT_TRUE(child.start(argv, {"KV_LOG_QUIET=1"}));
        EXPECT_EQ(child.wait(20000), 2);
        EXPECT_NE(child.stderr_text().find(c.message), std::string::npos) << child.stderr_text();
    }
}

// Follows one key pair through both processes: the private half goes to the signing server, the
// public half to the attest command. The command is first run with no server, then with one, then
// with a file that holds no key.
TEST(SeHost, AttestPrintsTheSignedRequest) {
    testsupport::TempDeviceRoot root;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::string private_pem = root.path() + "/key.pem", public_pem = root.path() + "/pub.pem";
    FILE* f = std::fopen(private_pem.c_str(), "w");
    PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    f = std::fopen(public_pem.c_str(), "w");
    PEM_write_PUBKEY(f, key.get());
    std::fclose(f);
    root.write_file("/garbage.bin", "not a key");

    // Each call rewrites the same script with one attest line and starts a new se_host, so no
    // state carries over between the runs except the files in the root.
    auto attest = [&](const std::string& keyfile, int* status) {
        testsupport::ChildProcess se_host;
        std::string script = root.path() + "/attest.txt";
        std::ofstream(script) << "attest " << keyfile << "\n";
        EXPECT_TRUE(se_host.start({testsupport::build_path("tools/se_host/se_host"), script},
                                  {"KV_LOG_QUIET=1"}));
        *status = se_host.wait(20000);
        return se_host.stdout_text();
    };
    int status = -1;
    // This has to come before the server starts, as the expected failure is that of a missing
    // service.
    EXPECT_EQ(attest(public_pem, &status), "attest " + public_pem + ": failed\n");  // no service
    EXPECT_EQ(status, 1);

    testsupport::ChildProcess server;
    ASSERT_TRUE(server.start({testsupport::build_path("tools/trov_sign_server/trov_sign_server"),
                              "--key", private_pem},
                             {"KV_LOG_QUIET=1"}));
    // The server prints "serving" only after it has registered, so waiting for the word keeps
    // attest from running ahead of the registration.
    ASSERT_TRUE(testsupport::wait_until(
            [&] { return server.stdout_text().find("serving") != std::string::npos; }, 10000));
    std::string out = attest(public_pem, &status);
    EXPECT_EQ(status, 0);
    // rfind with position 0 can match only at the start, which makes this a prefix check. It stops
    // at pkX because the key is new in each run.
    EXPECT_EQ(out.rfind("attest " + public_pem +
                                ": deviceModel=VANT&appName=tsmclient&cpuModel=KV7720&keyAlg=ec-"
                                "secp256r1&pkX=",
                        0),
              0u)
            << out;
    // The tzId is the server's default fid. ME is how base64 begins for a DER sequence of 64 to 79
    // bytes (30 4x), the usual size of a P-256 signature; what follows changes with each
    // signature.
    EXPECT_NE(out.find("&tzId=KVTESTFID0001&sign=ME"), std::string::npos) << out;
    // The server is still up here, so the failure can only come from the key file, whose 9 bytes
    // are neither PEM nor a record.
    EXPECT_EQ(attest(root.path() + "/garbage.bin", &status),
              "attest " + root.path() + "/garbage.bin: neither PEM nor a 68-byte key record\n");
    EXPECT_EQ(status, 1);
    server.signal(SIGTERM);
    server.wait(5000);
}

}  // namespace
