/*
 * Makes an Ed25519 key pair by running the openssl program twice: genpkey writes the private key,
 * then pkey -pubout derives the public key from it. Both runs send their output to one log file,
 * which is removed at the end.
 */
#include "support/patch_keys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/spawn_to_file.h"

namespace {

void RunOpenssl(const std::vector<std::string> &argv, const std::string &log)
{
    const pid_t pid = SpawnToFile(argv, log);
    ASSERT_GT(pid, 0) << "openssl cannot be started";
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // argv[1] is the openssl subcommand (genpkey or pkey), so the message says which step failed.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << argv[1] << " failed";
}

}  // namespace

PatchKeyPair MakePatchKeyPair(const std::string &dir, const std::string &name)
{
    PatchKeyPair pair{dir + "/" + name + ".key", dir + "/" + name + ".pem"};
    const std::string log = dir + "/" + name + ".log";
    RunOpenssl({"openssl", "genpkey", "-algorithm", "ed25519", "-out", pair.privatePem}, log);
    RunOpenssl({"openssl", "pkey", "-in", pair.privatePem, "-pubout", "-out", pair.publicPem}, log);
    ::unlink(log.c_str());
    ::chmod(pair.publicPem.c_str(), 0644);
    return pair;
}
