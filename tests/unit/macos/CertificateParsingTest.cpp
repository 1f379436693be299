/*
 * Checks ParseCertificate on one self-made certificate whose end of validity is swapped, and on
 * texts that hold no readable certificate. Pem() builds the variants as constants when the program
 * starts; the single test walks a table that pairs a text and a fixed current time with the
 * expected reading, issuer, expiry text and expired flag. The time is passed in, so the results do
 * not depend on the day the test runs. Where no certificate is read, issuer and expiry are
 * expected as NA and expired as true.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "macos/CertificateParsing.h"

using localhealthcheck::corehealth::CertificateDetails;
using localhealthcheck::corehealth::CertificateReading;
using localhealthcheck::corehealth::ParseCertificate;

namespace {

// One self-made CA certificate (issuer /C=US/O=Vexlor Test/CN=Agent CA); the third line
// carries its end of validity, so each variant differs there only.
std::string Pem(const std::string& lineWithNotAfter) {
    // The line passed in must be as long as the one it replaces, since the encoding states its
    // lengths in bytes and the following lines continue it. The closing signature lines stay the
    // same although the dates differ, so these texts suit a parser that reads the fields without
    // verifying the signature.
    return "-----BEGIN CERTIFICATE-----\n"
           "MIIBwjCCAWegAwIBAgIUdHVIGPsVcyYixBFQdc4QgSxevkYwCgYIKoZIzj0EAwIw\n"
           "NjELMAkGA1UEBhMCVVMxFDASBgNVBAoMC1ZleGxvciBUZXN0MREwDwYDVQQDDAhB\n" +
           lineWithNotAfter +
           "\n"
           "BAYTAlVTMRQwEgYDVQQKDAtWZXhsb3IgVGVzdDERMA8GA1UEAwwIQWdlbnQgQ0Ew\n"
           "WTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAAQWh3om4XNHKnMzCpJzMWqcJmhCRK9p\n"
           "VP7abMWpowdkm2p1docUlfVQhUOavwbqiIqamtFUX4RYvVNpcgUAXXSUo1MwUTAd\n"
           "BgNVHQ4EFgQU5GIMJ9YWm2vfhNxQSB8XxQPe154wHwYDVR0jBBgwFoAU5GIMJ9YW\n"
           "m2vfhNxQSB8XxQPe154wDwYDVR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNJADBG\n"
           "AiEAsAjVSHErwz5IuncMhUOGWpkA5ZMu9eDmYfYU0m214YACIQDINEmcRxYn40Bt\n"
           "F0zbOXrwgre6h2BxfdXAHs0LcQMvzg==\n"
           "-----END CERTIFICATE-----\n";
}

const std::string UNTIL_2030 =
    Pem("Z2VudCBDQTAeFw0yNjEyMTYxMjE2MDZaFw0zMDAxMDUxMjAwMDBaMDYxCzAJBgNV");  // 300105120000Z
const std::string UNTIL_2020 =
    Pem("Z2VudCBDQTAeFw0yNjEyMTYxMjE2MDZaFw0yMDAyMjkyMzU5NTlaMDYxCzAJBgNV");  // 200229235959Z
// An end of validity of thirteen 'Z': OpenSSL loads it, but it is no time.
const std::string NO_TIME = Pem("Z2VudCBDQTAeFw0yNjEyMTYxMjE2MDZaFw1aWlpaWlpaWlpaWlpaMDYxCzAJBgNV");

const std::string ISSUER = "/C=US/O=Vexlor Test/CN=Agent CA";
// Lies after the end of UNTIL_2020 and before that of UNTIL_2030, so one clock value serves both
// an expired and a valid case.
constexpr std::time_t NEW_YEAR_2026 = 1767225600;
constexpr std::time_t END_OF_2030_CERTIFICATE = 1893844800;  // 2030-01-05 12:00:00 UTC

}  // namespace

TEST(CertificateParsing, DetailsOfTheFirstCertificateInTheText) {
    // The end itself counts as expired: 1893844799 gives false, 1893844800 gives true. With two
    // certificates in a text the first decides, here the one of 2020. The "not PEM" row passes the
    // length 7 because its bytes include zeros; a plain C string would stop after three.
    const struct {
        const char* name;
        std::string text;
        std::time_t now;
        CertificateReading reading;
        std::string issuer;
        std::string expiry;
        bool expired;
    } cases[] = {
        {"valid", UNTIL_2030, NEW_YEAR_2026, CertificateReading::COMPLETE, ISSUER, "Jan  5 12:00:00 2030 GMT", false},
        {"one second before the end", UNTIL_2030, END_OF_2030_CERTIFICATE - 1, CertificateReading::COMPLETE, ISSUER,
         "Jan  5 12:00:00 2030 GMT", false},
        {"at the end", UNTIL_2030, END_OF_2030_CERTIFICATE, CertificateReading::COMPLETE, ISSUER,
         "Jan  5 12:00:00 2030 GMT", true},
        {"expired", UNTIL_2020, NEW_YEAR_2026, CertificateReading::COMPLETE, ISSUER, "Feb 29 23:59:59 2020 GMT", true},
        {"text before, two certificates", "junk before\n" + UNTIL_2020 + UNTIL_2030, NEW_YEAR_2026,
         CertificateReading::COMPLETE, ISSUER, "Feb 29 23:59:59 2020 GMT", true},
        {"end of validity that is no time", NO_TIME, NEW_YEAR_2026, CertificateReading::EXPIRY_NOT_COMPARABLE, ISSUER,
         "Bad time value", true},
        {"empty", "", NEW_YEAR_2026, CertificateReading::NO_CERTIFICATE, "NA", "NA", true},
        {"not PEM", std::string("\x30\x82\x01\x00\xff\x00\x13", 7), NEW_YEAR_2026, CertificateReading::NO_CERTIFICATE,
         "NA", "NA", true},
        {"truncated", UNTIL_2030.substr(0, UNTIL_2030.size() / 2), NEW_YEAR_2026, CertificateReading::NO_CERTIFICATE,
         "NA", "NA", true},
        {"without its end line", UNTIL_2030.substr(0, UNTIL_2030.find("-----END")), NEW_YEAR_2026,
         CertificateReading::NO_CERTIFICATE, "NA", "NA", true},
    };
    for (const auto& c : cases) {
        const CertificateDetails details = ParseCertificate(c.text, c.now);
        EXPECT_EQ(details.reading, c.reading) << c.name;
        EXPECT_EQ(details.issuer, c.issuer) << c.name;
        EXPECT_EQ(details.expiry, c.expiry) << c.name;
        EXPECT_EQ(details.expired, c.expired) << c.name;
    }
}
