// The service store reads fixed absolute paths, so this test program runs in
// a private mount namespace of its own: "/usr" and "/dev" are overlays with
// throw-away upper layers, "/run" and "/tmp" are fresh tmpfs mounts. Nothing
// reaches the host's directories. A socket at "/dev/log" collects the
// library's syslog lines.
#pragma once

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <string>
#include <vector>

#include "kavo/service.h"

namespace servicetest {

// The syslog messages sent since the last call, without the "<PRI>" prefix,
// time stamp and program name: "unit.cpp:LINE text".
std::vector<std::string> TakeLogLines();

// True when one of the lines contains the text.
bool HasLine(const std::vector<std::string> &lines, const std::string &text);

inline const std::string kDefaultDir = "/usr/kavo/etc/kavoservice.d";
inline const std::string kOverrideDir = "/usr/kavo/etc/kavoservice.override";
inline const std::string kRuntimeDir = "/run/kavoservice/service";

// A default configuration that passes validation.
inline const std::string kValidDefault = R"({
  "service_name": "demo",
  "auto_start": "yes",
  "required_resource": { "volume": [ "volume1" ] },
  "init_job_map": { "upstart": [ "demo-job" ] }
})";

// Starts every test with empty configuration directories and no pending log lines.
class ServiceStoreTest : public ::testing::Test {
protected:
    void SetUp() override;

    static std::string DefaultPath(const std::string &serv) { return kDefaultDir + "/" + serv + ".cfg"; }
    static std::string OverridePath(const std::string &serv) { return kOverrideDir + "/" + serv + ".cfg"; }
    static std::string RuntimePath(const std::string &serv) { return kRuntimeDir + "/" + serv + ".cfg"; }

    // Writes a layer file (its directory is created).
    static void WriteLayer(const std::string &path, const std::string &json);
    // Parses a file; null when it is missing or not JSON.
    static vlibc::JsonPtr ReadJson(const std::string &path);
};

// The JSON text of an object, compact, for comparisons.
std::string JsonText(json_object *pObj);

}  // namespace servicetest
