// Runs a program as a child process and captures what it does.
#include "tests/support/run.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

// Starts a built program with a chosen environment, feeds it input and collects its output, errors
// and exit status. run() forks a child wired to three pipes, then serves them from one poll loop
// until they are closed, and only then waits for the child.
std::string program(const std::string &name)
{
    return std::string(QV_PROGRAMS_DIR) + "/" + name;
}

namespace {

void close_pipe(int p[2])
{
    for (int i = 0; i < 2; i++)
        if (p[i] >= 0)
            close(p[i]);
}

}  // namespace

// argv[0] must be a path, as execve does not search PATH. The child sees only env and the
// sanitizer options, nothing else of the caller's environment.
run_result run(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
               const std::string &input)
{
    std::vector<std::string> env_strings;
    for (const char *keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char *v = getenv(keep))
            env_strings.push_back(std::string(keep) + "=" + v);
    for (const auto &[k, v] : env)
        env_strings.push_back(k + "=" + v);
    // These arrays point into argv and env_strings, so env_strings must not grow from here on.
    std::vector<char *> args, envp;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string &e : env_strings)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err))
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        close_pipe(in);
        close_pipe(out);
        close_pipe(err);
        execve(args[0], args.data(), envp.data());
        // _exit skips the exit handlers copied from the parent, which could delete its fixture
        // folder.
        _exit(127);
    }
    // While the parent held a write end of out or err, reading would never reach the end.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Writing to a child that has closed its input must return an error, not kill the test.
    signal(SIGPIPE, SIG_IGN);

    run_result r;
    size_t written = 0;
    int in_fd = in[1];
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    int open_fds = 2;
    while (open_fds > 0 || in_fd >= 0) {
        // poll ignores negative descriptors, so finished pipes are set to -1.
        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[65536];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                (i == 0 ? out[0] : err[0]) = -1;
                open_fds--;
            }
        }
        if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(in_fd, input.data() + written, input.size() - written);
            if (n > 0)
                written += static_cast<size_t>(n);
            if (n < 0 || written == input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal is reported the shell's way: signal 11 gives 139.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}
