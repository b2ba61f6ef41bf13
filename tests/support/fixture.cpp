// Disk images made at test time with the real tools.
#include "tests/support/fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace fixture {

namespace {

// Tests of one binary may run in parallel processes: each has a folder of its own.
std::string &own_dir()
{
    // Empty until dir() fills it in, which is how remove_own_dir() knows whether there is a folder
    // to delete.
    static std::string d;
    return d;
}

void remove_own_dir()
{
    // Setting QV_KEEP_FIXTURES to any value, even an empty one, leaves the images on disk for
    // inspection.
    if (!own_dir().empty() && !getenv("QV_KEEP_FIXTURES")) {
        // The error_code overload reports failure without throwing; an exception leaving an exit
        // handler would terminate the process.
        std::error_code ec;
        fs::remove_all(own_dir(), ec);
    }
}

}  // namespace

std::string dir()
{
    if (own_dir().empty()) {
        // The process id keeps parallel runs of the same binary apart.
        own_dir() = std::string(QV_FIXTURES_DIR) + "/" + program_invocation_short_name + "." +
                    std::to_string(getpid());
        fs::create_directories(own_dir());
        // Registered after own_dir() has built its static string, so at exit the handler runs
        // before that string is destroyed.
        atexit(remove_own_dir);
    }
    return own_dir();
}

std::string path(const std::string &name)
{
    return dir() + "/" + name;
}

std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s) {
        // Inside single quotes the shell takes all else literally, so only the quote itself needs
        // care: close, add an escaped quote, reopen. it's becomes 'it'\''s'.
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

std::string sh(const std::string &command)
{
    // The tools live partly in the sbin folders, which a user's PATH may lack. The braces make
    // 2>&1 cover a whole list of commands, so the returned text holds stderr too, unless the
    // command redirects it. A command must not end in a semicolon, since one is added here.
    std::string full = "PATH=/usr/sbin:/sbin:/usr/bin:/bin; export PATH; { " + command + " ; } 2>&1";
    FILE *p = popen(full.c_str(), "r");
    if (!p)
        throw std::runtime_error("cannot run: " + command);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // This is the raw wait status, not the exit code: a command that exits with 1 shows up as 256
    // in the message.
    int rc = pclose(p);
    if (rc != 0)
        throw std::runtime_error("failed (" + std::to_string(rc) + "): " + command + "\n" + out);
    return out;
}

std::string make_tree(const std::string &name, const std::map<std::string, std::string> &files)
{
    std::string root = path(name);
    // Files from an earlier tree of the same name would otherwise end up in the new image.
    fs::remove_all(root);
    fs::create_directories(root);
    for (const auto &[rel, content] : files) {
        fs::path p = fs::path(root) / rel;
        // A key ending in a slash makes a folder, empty unless other keys fill it; its content is
        // ignored.
        if (!rel.empty() && rel.back() == '/') {
            fs::create_directories(p);
            continue;
        }
        fs::create_directories(p.parent_path());
        write_file(p.string(), content);
    }
    return root;
}

std::string make_ext2(const std::string &name, const ext2_recipe &recipe)
{
    std::string file = path(name);
    fs::remove(file);
    // -F lets mke2fs work on a plain file without asking. The options go in unquoted, so one
    // string can hold several of them.
    std::string cmd = "mke2fs -q -F -t ext2 -b " + std::to_string(recipe.block_size) + " " +
                      recipe.options + " ";
    if (!recipe.tree.empty())
        cmd += "-d " + quote(recipe.tree) + " ";
    cmd += quote(file) + " " + std::to_string(recipe.kib) + "k";
    sh(cmd);
    if (!recipe.debugfs.empty()) {
        // Passing the requests through a file, one per line, spares them any shell quoting.
        std::string requests = file + ".debugfs";
        std::string all;
        for (const std::string &r : recipe.debugfs)
            all += r + "\n";
        write_file(requests, all);
        sh("debugfs -w -f " + quote(requests) + " " + quote(file) + " >/dev/null");
    }
    return file;
}

std::string make_fat(const std::string &name, uint64_t kib)
{
    std::string file = path(name);
    // mkfs.fat -C creates the file itself and refuses one that already exists.
    fs::remove(file);
    sh("mkfs.fat -C " + quote(file) + " " + std::to_string(kib) + " >/dev/null");
    return file;
}

std::string make_swap(const std::string &name, uint64_t kib)
{
    std::string file = path(name);
    // truncate would keep the old bytes of an existing file; on a new one it yields only zeros for
    // mkswap to work on.
    fs::remove(file);
    sh("truncate -s " + std::to_string(kib) + "K " + quote(file) + " && mkswap " + quote(file) +
       " >/dev/null");
    return file;
}

std::string make_disk(const std::string &name, uint64_t total_sectors,
                      const std::vector<partition> &parts)
{
    std::string image = path(name);
    fs::remove(image);
    sh("truncate -s " + std::to_string(total_sectors * 512) + " " + quote(image));
    // One script line per partition, with start and size left out when 0 so that sfdisk chooses: a
    // type 6 partition of 2048 sectors becomes "size=2048, type=6", an extended one that takes the
    // rest just "type=5".
    std::string script = "label: dos\n";
    for (const partition &p : parts) {
        std::string line;
        if (p.start)
            line += "start=" + std::to_string(p.start) + ", ";
        if (p.sectors)
            line += "size=" + std::to_string(p.sectors) + ", ";
        line += "type=" + p.type;
        script += line + "\n";
    }
    write_file(image + ".sfdisk", script);
    sh("sfdisk -q --no-reread --no-tell-kernel " + quote(image) + " < " + quote(image + ".sfdisk") +
       " >/dev/null");
    // Read back from the image, because the starts may have been sfdisk's choice.
    std::map<int, placed> placed_parts = partitions(image);
    // Lines map to partition numbers 1, 2, ...; after an extended one, 5, 6, ...
    int number = 1;
    bool logical = false;
    for (const partition &p : parts) {
        int n = number;
        if (!p.content.empty()) {
            auto it = placed_parts.find(n);
            if (it == placed_parts.end())
                throw std::runtime_error("no partition " + std::to_string(n) + " in " + image);
            // seek counts in 512-byte sectors, like the start. notrunc keeps the image beyond the
            // copied data, and sparse skips zero blocks, which the new image already holds as
            // zeros. The content must fit its partition, as dd copies it whole.
            sh("dd if=" + quote(p.content) + " of=" + quote(image) + " bs=512 seek=" +
               std::to_string(it->second.start) + " conv=notrunc,sparse status=none");
        }
        if (p.type == "5" && !logical) {
            logical = true;
            number = 5;
        } else {
            number++;
        }
    }
    return image;
}

std::map<int, placed> partitions(const std::string &image)
{
    std::string dump = sh("sfdisk -d " + quote(image));
    std::map<int, placed> result;
    // Matches the digits right before " : start=", so digits elsewhere in the image's path do no
    // harm. The dump's header lines do not match and are skipped.
    std::regex line(R"((\d+) : start= *(\d+), size= *(\d+), type=([0-9a-fA-F]+))");
    std::istringstream in(dump);
    std::string l;
    while (std::getline(in, l)) {
        std::smatch m;
        if (std::regex_search(l, m, line))
            result[std::stoi(m[1])] = {std::stoull(m[2]), std::stoull(m[3]), m[4]};
    }
    return result;
}

std::string partition_device(const std::string &image, int n)
{
    // debugfs wants bytes: a start of 4096 gives offset 2097152. at() throws when the image has no
    // partition n.
    return image + "?offset=" + std::to_string(partitions(image).at(n).start * 512);
}

std::string debugfs(const std::string &device, const std::string &request)
{
    std::string out = path("debugfs.out");
    sh("debugfs -R " + quote(request) + " " + quote(device) + " > " + quote(out) + " 2>/dev/null");
    return read_file(out);
}

void poke(const std::string &file, uint64_t offset, const std::string &bytes)
{
    // Opening for both reading and writing keeps the existing content and fails if the file is
    // missing; out alone would empty it.
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot open " + file);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f)
        throw std::runtime_error("cannot write " + file);
}

std::string read_file(const std::string &file)
{
    std::ifstream f(file, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + file);
    std::ostringstream s;
    // For an empty file this sets the stream's fail bit, but str() still returns the empty string.
    s << f.rdbuf();
    return s.str();
}

void write_file(const std::string &file, const std::string &content)
{
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!f)
        throw std::runtime_error("cannot write " + file);
}

std::string sha256(const std::string &file)
{
    // Reading from stdin keeps the file name out of the output; the first 64 characters are the
    // digest in hexadecimal.
    return sh("sha256sum < " + quote(file)).substr(0, 64);
}

}  // namespace fixture
