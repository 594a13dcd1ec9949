// tessaline-testca: the test authority for scripts and the demo.
//
//   tessaline-testca init DIR rsa|sm2
//       a new CA in DIR (ca.pem, ca.key.pem)
//   tessaline-testca issue DIR REQUEST
//       prints the Base64 certificate for the Base64 request in file REQUEST ("-": standard input)
//   tessaline-testca issue-double DIR REQUEST PREFIX [--kind rsa-plain|rsa-extended|sm2-c1c3c2|sm2-c1c2c3]
//                    [--session-key-type N] [--bits N] [--exponent E]
//       writes PREFIX.sign.b64, PREFIX.encrypt.b64, PREFIX.envelope and PREFIX.key.der (PKCS#8)
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "tools/authority/TestAuthority.h"

namespace {

using namespace tessaline::testca;

// Prints the command forms to standard error and returns exit status 2, which Run passes on for
// every malformed command line.
int Usage() {
  std::fputs(
      "usage: tessaline-testca init DIR rsa|sm2\n"
      "       tessaline-testca issue DIR REQUEST\n"
      "       tessaline-testca issue-double DIR REQUEST PREFIX [--kind rsa-plain|rsa-extended|sm2-c1c3c2|sm2-c1c2c3]\n"
      "                        [--session-key-type N] [--bits N] [--exponent E]\n",
      stderr);
  return 2;
}

std::string ReadText(const std::string& path) {
  // "-" reads all of standard input. Otherwise the file is read whole in binary mode, so line
  // endings are kept as they are.
  if (path == "-") return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text) {
  // The stream state is checked after writing, so a failed open and a failed write both throw. An
  // existing file is truncated.
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Reads the two files that init writes into DIR.
TestAuthority Open(const std::string& dir) {
  return TestAuthority::FromPem(ReadText(dir + "/ca.pem"), ReadText(dir + "/ca.key.pem"));
}

// Options come as name-value pairs from index FIRST on. A repeated option keeps its last value,
// and options not given keep the EnvelopeOptions defaults.
EnvelopeOptions ParseOptions(int argc, char** argv, int first) {
  static const std::map<std::string, EnvelopeKind> kinds = {{"rsa-plain", EnvelopeKind::kRsaPlain},
                                                            {"rsa-extended", EnvelopeKind::kRsaExtended},
                                                            {"sm2-c1c3c2", EnvelopeKind::kSm2C1C3C2},
                                                            {"sm2-c1c2c3", EnvelopeKind::kSm2C1C2C3}};
  EnvelopeOptions options;
  for (int i = first; i < argc; i += 2) {
    // A name with no value after it throws rather than being ignored.
    if (i + 1 >= argc) throw std::runtime_error(std::string("missing value after ") + argv[i]);
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--kind") {
      const auto found = kinds.find(value);
      if (found == kinds.end()) throw std::runtime_error("unknown envelope kind " + value);
      options.kind = found->second;
    } else if (name == "--session-key-type") {
      // std::stoi and std::stoul throw std::invalid_argument or std::out_of_range on bad numbers,
      // and main reports these like any other error.
      options.session_key_type = std::stoi(value);
    } else if (name == "--bits") {
      options.rsa_bits = static_cast<unsigned>(std::stoul(value));
    } else if (name == "--exponent") {
      options.rsa_exponent = std::stoul(value);
    } else {
      throw std::runtime_error("unknown option " + name);
    }
  }
  return options;
}

int Run(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  const std::string dir = argv[2];
  // init and issue need exactly four arguments, and issue-double needs at least five. Any other
  // shape falls through to Usage.
  if (command == "init" && argc == 4) {
    const std::string algorithm = argv[3];
    if (algorithm != "rsa" && algorithm != "sm2") return Usage();
    const TestAuthority ca = TestAuthority::Create(algorithm == "sm2" ? Algorithm::kSm2 : Algorithm::kRsa);
    WriteText(dir + "/ca.pem", ca.CertificatePem());
    WriteText(dir + "/ca.key.pem", ca.KeyPem());
    return 0;
  }
  if (command == "issue" && argc == 4) {
    TestAuthority ca = Open(dir);
    std::cout << ca.Issue(ReadText(argv[3])) << "\n";
    return 0;
  }
  if (command == "issue-double" && argc >= 5) {
    // Options are parsed before the CA is opened, so a bad option fails before any file is read.
    const EnvelopeOptions options = ParseOptions(argc, argv, 5);
    TestAuthority ca = Open(dir);
    const DoubleIssue issue = ca.IssueDouble(ReadText(argv[3]), options);
    const std::string prefix = argv[4];
    // The three text outputs get a trailing newline. The key DER is written as raw bytes with no
    // newline.
    WriteText(prefix + ".sign.b64", issue.signing_certificate + "\n");
    WriteText(prefix + ".encrypt.b64", issue.encryption_certificate + "\n");
    WriteText(prefix + ".envelope", issue.envelope + "\n");
    WriteText(prefix + ".key.der",
              std::string(issue.encryption_private_key_der.begin(), issue.encryption_private_key_der.end()));
    return 0;
  }
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  // Any std::exception from Run is printed after the program name and becomes exit status 1.
  try {
    return Run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tessaline-testca: %s\n", error.what());
    return 1;
  }
}
