// Runs a program as a child process and captures what it does.
#pragma once

#include <map>
#include <string>
#include <vector>

struct run_result {
    std::string out;   // standard output, byte for byte
    std::string err;   // standard error, byte for byte
    int status = -1;   // exit status, or 128 + signal number
};

// The path of one of the built programs (qvdir, qvget, qvtype, qvtab).
std::string program(const std::string &name);

// Runs argv[0] with argv and only the given environment (plus the
// sanitizers' options when set), standard input from input.
run_result run(const std::vector<std::string> &argv,
               const std::map<std::string, std::string> &env = {},
               const std::string &input = "");
