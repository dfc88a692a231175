// The modules that hold TLS and the keyring, loaded on first use: found from the program's own
// folder, and a missing one named in the failure it causes rather than crashing the program.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "base/module_loader.h"
#include "support/process.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"
#include "upload/profiles/desktop_keyring.h"

namespace varnock {
namespace {

TEST(Backends, BothModulesAreFoundBesideTheBuiltProgram) {
    const std::string folder = BackendFolder();
    for (const char* name : {"tls.so", "keyring.so"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/" + name)) << folder << name;
    }
    EXPECT_NE(BackendSymbol(folder, "tls.so", "varnock_new_tls_context"), nullptr);
    // The keyring's module answers for itself: with no bus here, its own reason.
    DesktopKeyring keyring;
    EXPECT_EQ(keyring.WhyUnavailable(), "no D-Bus session bus");
}

TEST(Backends, AModuleThatCannotBeLoadedIsNamedWithTheReason) {
    const test::TempDir dir("varnock-modules");
    test::WriteFile(dir / "broken.so", "not a module");
    struct Case {
        std::string folder;
        const char* name;
        const char* symbol;
        const char* reason;
    } cases[] = {
        {dir.path(), "absent.so", "x", "cannot open shared object file"},
        {dir.path(), "broken.so", "x", "broken.so"},
        {BackendFolder(), "tls.so", "no_such_entry", "undefined symbol"},
    };
    for (const Case& c : cases) {
        try {
            BackendSymbol(c.folder, c.name, c.symbol);
            ADD_FAILURE() << c.name << " loaded";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

// A program copied away from its modules (a broken install) still runs: a keyring command gets
// the reason, an upload over TLS ends with it, and neither writes the store.
TEST(Backends, AProgramWithoutItsModulesSaysSoAndChangesNothing) {
    const test::TempDir dir("varnock-no-modules");
    std::filesystem::create_directory(dir / "bin");
    const std::string cli = dir / "bin/varnock-cli";
    std::filesystem::copy_file(VARNOCK_CLI, cli);
    const std::string store = dir / "ftpsettings.ini";

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));

    const auto added =
        test::RunProcess({cli, "profiles", "add", "Tls", "--server", "127.0.0.1", "--port", port,
                          "--user", "u", "--security", "tls", "--store", store},
                         "pw\n");
    ASSERT_EQ(added.status, 0) << added.err;
    const std::string before = test::ReadFile(store);

    const auto kept = test::RunProcess({cli, "profiles", "add", "Kept", "--server", "s", "--port",
                                        "21", "--user", "u", "--keyring", "--store", store},
                                       "pw\n");
    EXPECT_EQ(kept.status, 1);
    EXPECT_NE(kept.err.find("keyring.so: cannot open shared object file"), std::string::npos)
        << kept.err;

    const auto upload =
        test::RunProcess({cli, "upload", "--profile", "Tls", "--store", store, store}, "");
    ::close(listener);
    EXPECT_EQ(upload.status, 1);
    EXPECT_NE(upload.err.find("TLS failure: "), std::string::npos) << upload.err;
    EXPECT_NE(upload.err.find("tls.so: cannot open shared object file"), std::string::npos)
        << upload.err;
    EXPECT_EQ(test::ReadFile(store), before);
}

}  // namespace
}  // namespace varnock
