// A temporary region for tests and benchmarks: data path, registry file, region name and directory, undone at
// the end. Apart from the test main, so that programs with a main of their own (benchmarks) use it too.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace kovatest {

// A fresh data path with a registry file naming it, a unique region name (of nameLength characters, 2 to 8)
// and that region's directory.
// Sets KOVA_REGISTRY and KOVAREGION for this process (children inherit them); undoes all of it at the end,
// in the process that made it only (a forked child that leaves through exit() leaves its parent's files).
// Should that process abort, the region's pools and mutex arena in /dev/shm go with it.
class TempRegion {
  public:
    explicit TempRegion(size_t nameLength = 8);
    ~TempRegion();
    TempRegion(const TempRegion &) = delete;
    TempRegion &operator=(const TempRegion &) = delete;

    const std::string &dataPath() const { return data_; }
    const std::string &regionName() const { return region_; }
    const std::string &regionDir() const { return regionDir_; }
    const std::string &registryFile() const { return registry_; }
    // Rewrites the registry file: sections of Name=Value lines.
    void writeRegistry(const std::string &text) const;
    // Copies the staged region template's stanza files ($KOVAPATH/templates/database) into the region's
    // database directory, keeping files already there; false when the template is missing or a copy failed.
    bool copyTemplateDatabase() const;

  private:
    std::string root_, data_, region_, regionDir_, registry_;
    std::string oldRegistry_, oldRegion_;
    bool hadRegistry_ = false, hadRegion_ = false;
    int maker_ = 0; // process id
    void *abortSlot_ = nullptr;
};

// A unique region name of length characters ("T" and hex digits), so shared objects of tests never collide.
std::string uniqueRegionName(size_t length = 8);
// Writes text to a file, creating its directories.
void writeFile(const std::string &path, const std::string &text);
std::string readFile(const std::string &path);
// What descriptor fd gives until its end (a pipe's once every writer closed it); fd stays open.
std::string readToEnd(int fd);
// The console files of the region whose directory is regionDir, in their order ("" without any).
std::string consoleText(const std::string &regionDir);
// Polls pred every 20 ms until it holds (true) or limit has passed (false).
bool eventually(const std::function<bool()> &pred, std::chrono::seconds limit);
// Copies the staged region template's stanza files into regionDir/database
// (TempRegion::copyTemplateDatabase).
bool copyTemplateDatabase(const std::string &regionDir);

} // namespace kovatest
