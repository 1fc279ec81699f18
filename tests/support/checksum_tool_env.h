// Test programs that run the checksum manifest code install this
// environment: a private mount namespace with an empty tmpfs on /tmp (the
// verifier's fixed "/tmp/cksum.tmp" and the tests' temporary directories) and
// the stand-in of the appliance's checksum tool at "/usr/bin/cksum".
#pragma once

#include <gtest/gtest.h>

// The built stand-in of the appliance's checksum tool (supports "-o 3").
const char *ChecksumStandInPath();

class ChecksumToolEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
};
