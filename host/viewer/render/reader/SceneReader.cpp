// Scene reader: the program that reads one scene file with assimp, confined, for the loading
// process (SceneLoader.cpp starts it; SceneWire.h is what it answers).
//
//   kelo-scene-reader --read SOCKET PARENT PATH UP MEMORY TEXTURES ARCHIVES
//     reads PATH (up axis UP as a KeloRender::UpAxis number) and answers on descriptor SOCKET;
//     MEMORY is its address-space limit, TEXTURES and ARCHIVES the budgets, in bytes. It ends
//     at once when PARENT, the loading process, is gone (or goes).
//   kelo-scene-reader --extensions
//     prints the file name suffixes of the formats it reads (";"-separated, "*.obj;*.stl;...").
//
// Before it touches the file it confines itself: it can read the model's folder only (Landlock,
// where the kernel has it) and it can open no socket, start no program and write no file
// (seccomp); the limits hold wherever these do not.
#include <assimp/scene.h>
#include <assimp/Importer.hpp>

#include <fcntl.h>
#include <linux/landlock.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "host/viewer/render/SceneLoader.h"
#include "host/viewer/render/SocketRecords.h"
#include "host/viewer/render/reader/ImportSteps.h"
#include "host/viewer/render/reader/SceneConversion.h"
#include "host/viewer/render/reader/SceneFileCheck.h"
#include "host/viewer/render/reader/SceneWire.h"

namespace KeloRender {
namespace {

constexpr std::size_t kLoadStackBytes = std::size_t{256} << 20;

// Set when an allocation failed: a load that then fails needed more memory than the limit.
bool ranOutOfMemory = false;

void NoteMemoryRunningOut() {
  ranOutOfMemory = true;
  std::set_new_handler(nullptr);
  throw std::bad_alloc();
}

// --- confinement ------------------------------------------------------------------------------

// Read-only access to `folder` and below, nothing else, where the kernel has Landlock. The rights
// this kernel's Landlock knows are all handled; the folder gets the reading ones.
void ConfineToFolder(const std::string& folder) {
  const long abi =
      syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) return;  // no Landlock here: the process boundary and the limits hold still
  std::uint64_t handled =
      LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
      LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
      LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
      LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
      LANDLOCK_ACCESS_FS_MAKE_SYM;
#ifdef LANDLOCK_ACCESS_FS_REFER
  if (abi >= 2) handled |= LANDLOCK_ACCESS_FS_REFER;
#endif
#ifdef LANDLOCK_ACCESS_FS_TRUNCATE
  if (abi >= 3) handled |= LANDLOCK_ACCESS_FS_TRUNCATE;
#endif
  landlock_ruleset_attr attributes{};
  attributes.handled_access_fs = handled;
  const int ruleset =
      static_cast<int>(syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0));
  if (ruleset < 0) return;
  landlock_path_beneath_attr beneath{};
  beneath.allowed_access = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
  beneath.parent_fd = open(folder.c_str(), O_PATH | O_CLOEXEC | O_DIRECTORY);
  if (beneath.parent_fd >= 0) {
    syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0);
    close(beneath.parent_fd);
  }
  syscall(SYS_landlock_restrict_self, ruleset, 0);
  close(ruleset);
}

// No network, no other program, no writes to files, no new processes; everything else as it
// was (assimp's readers need nothing of what is refused).
void RefuseWhatAReaderNeverNeeds() {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) return;
  const auto refuse = [filter](int call) {
    seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), call, 0);
  };
  for (const int call : {SCMP_SYS(socket),
                         SCMP_SYS(socketpair),
                         SCMP_SYS(connect),
                         SCMP_SYS(bind),
                         SCMP_SYS(listen),
                         SCMP_SYS(accept),
                         SCMP_SYS(accept4),
                         SCMP_SYS(execve),
                         SCMP_SYS(execveat),
                         SCMP_SYS(fork),
                         SCMP_SYS(vfork),
                         SCMP_SYS(ptrace),
                         SCMP_SYS(process_vm_writev),
                         SCMP_SYS(process_vm_readv),
                         SCMP_SYS(unlink),
                         SCMP_SYS(unlinkat),
                         SCMP_SYS(rename),
                         SCMP_SYS(renameat),
                         SCMP_SYS(renameat2),
                         SCMP_SYS(mkdir),
                         SCMP_SYS(mkdirat),
                         SCMP_SYS(rmdir),
                         SCMP_SYS(link),
                         SCMP_SYS(linkat),
                         SCMP_SYS(symlink),
                         SCMP_SYS(symlinkat),
                         SCMP_SYS(chmod),
                         SCMP_SYS(fchmodat),
                         SCMP_SYS(chown),
                         SCMP_SYS(fchownat),
                         SCMP_SYS(lchown),
                         SCMP_SYS(truncate),
                         SCMP_SYS(mknod),
                         SCMP_SYS(mknodat),
                         SCMP_SYS(creat)})
    refuse(call);
  // Threads, but no new processes; clone3's arguments cannot be read, so it is refused as
  // unknown and the C library falls back to clone.
  seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1,
                   scmp_arg_cmp{0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0});
  seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
  // Files open for reading only.
  for (const int call : {SCMP_SYS(open), SCMP_SYS(openat)}) {
    const unsigned flags = call == SCMP_SYS(open) ? 1 : 2;
    for (const unsigned bits :
         {unsigned{O_WRONLY}, unsigned{O_RDWR}, unsigned{O_CREAT}, unsigned{O_TRUNC}}) {
      seccomp_rule_add(filter, SCMP_ACT_ERRNO(EACCES), call, 1,
                       scmp_arg_cmp{flags, SCMP_CMP_MASKED_EQ, bits, bits});
    }
  }
  seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(openat2), 0);
  // Writes themselves stay allowed: with files opened for reading only, no socket and every
  // inherited descriptor closed but the answer socket (and /dev/null), a write can reach only
  // what the reader made itself (a pipe, its memfd). The sanitizers' own checks write to a pipe.
  seccomp_load(filter);
  seccomp_release(filter);
}

// --- the answer -------------------------------------------------------------------------------

static_assert(1 + Wire::kMostPieceFiles <= kMostRecordDescriptors,
              "an answer carries the scene's memfd and its pieces'");

void Answer(int socket, Wire::Outcome outcome, const std::string& detail,
            const std::vector<int>& memfds = {}) {
  Wire::Reply reply{};
  std::memcpy(reply.magic, Wire::kMagic, sizeof reply.magic);
  reply.outcome = static_cast<std::uint32_t>(outcome);
  reply.detailLength =
      static_cast<std::uint32_t>(std::min<std::size_t>(detail.size(), Wire::kMaxDetail));
  std::memcpy(reply.detail, detail.data(), reply.detailLength);
  // Nobody reads a reply the parent is no longer there for: nothing to do when it is gone.
  SendRecord(socket, &reply, sizeof reply, memfds.data(), memfds.size());
}

std::uint64_t Number(const char* text) { return std::strtoull(text, nullptr, 10); }

// The reason assimp gave, and whether the load failed for want of memory or of a file it was
// refused.
void Refuse(const std::string& reason, const ModelFolder& folder) {
  if (ranOutOfMemory || reason.find("bad_alloc") != std::string::npos) throw std::bad_alloc();
  if (!folder.Refused().empty()) {
    throw ReaderFailure(Wire::Outcome::kOutsideFolder, "it refers to '" + folder.Refused().front() +
                                                           "', outside the model's folder");
  }
  throw ReaderFailure(Wire::Outcome::kInvalid,
                      reason.empty() ? "the file cannot be read as a model" : reason);
}

int Read(int socket, const std::string& path, UpAxis up, std::uint64_t textureBudget,
         std::uint64_t archiveBudget) {
  try {
    ModelFolder folder(path);
    ConfineToFolder(folder.RealFolder());
    RefuseWhatAReaderNeverNeeds();
    std::vector<std::string> warnings;
    std::unique_ptr<aiScene> scene;
    {
      // The file's pages (it is mapped) and the importer go before the scene is converted: the
      // memfd's pages take their place.
      const CheckedSceneFile file(folder, archiveBudget);
      Assimp::Importer importer;
      if (file.Read(importer, kSceneImportSteps) == nullptr)
        Refuse(importer.GetErrorString(), folder);
      scene.reset(importer.GetOrphanedScene());
    }
    for (const std::string& refused : folder.Refused()) {
      warnings.push_back("the file refers to '" + refused +
                         "', outside the model's folder; it is left out");
    }
    // Answered before anything is torn down: the loading process goes on with the scene while
    // this one's memory goes with it at once.
    Answer(socket, Wire::Outcome::kScene, "",
           WriteSceneMemfds(*scene, path, up, folder, textureBudget, warnings));
    _exit(0);
  } catch (const ReaderFailure& failure) {
    Answer(socket, failure.GetOutcome(), failure.what());
  } catch (const std::bad_alloc&) {
    Answer(socket, Wire::Outcome::kMemoryLimit, "");
  } catch (const std::exception& error) {
    Answer(socket, Wire::Outcome::kInvalid, error.what());
  }
  // Nothing of the load is worth tearing down: the loading process has the answer.
  _exit(0);
}

// The address space mapped now (the program and its libraries, and under AddressSanitizer its
// shadow), which the limit comes on top of.
rlim_t MappedNow() {
  std::FILE* statm = std::fopen("/proc/self/statm", "re");
  if (statm == nullptr) return 0;
  unsigned long long pages = 0;
  const bool read = std::fscanf(statm, "%llu", &pages) == 1;
  std::fclose(statm);
  return read ? static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) : 0;
}

}  // namespace
}  // namespace KeloRender

int main(int argc, char** argv) {
  using namespace KeloRender;
  if (argc == 2 && std::strcmp(argv[1], "--extensions") == 0) {
    std::string extensions;
    Assimp::Importer().GetExtensionList(extensions);
    std::printf("%s\n", extensions.c_str());
    return 0;
  }
  if (argc != 9 || std::strcmp(argv[1], "--read") != 0) {
    std::fprintf(stderr,
                 "usage: kelo-scene-reader --read SOCKET PARENT PATH UP MEMORY TEXTURES ARCHIVES\n"
                 "       kelo-scene-reader --extensions\n"
                 "(the scene reader of KeloRender: programs load scenes through its library)\n");
    return 2;
  }
  // Gone with the loading process, even when it went before this line.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != static_cast<pid_t>(Number(argv[3]))) return 1;
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  const rlim_t memory = Number(argv[6]);
  if (memory > 0) {
    const rlim_t space = MappedNow() + memory;
    const rlimit limit{space, space};
    setrlimit(RLIMIT_AS, &limit);
  }
  std::set_new_handler(&NoteMemoryRunningOut);
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  // assimp walks node trees by recursion: the load runs on a thread whose stack holds chains far
  // deeper than the main thread's 8 MB would (the pages are taken only as deep as it goes).
  struct Load {
    char** argv;
  } load{argv};
  // Every thread allocates from the main heap: a thread's own heap grows a page at a call
  // (an mprotect for each of assimp's pages, thousands for a big scan) where the main one
  // grows by brk with room to spare, as it does for a program that reads on its main thread.
  mallopt(M_ARENA_MAX, 1);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kLoadStackBytes);
  pthread_t thread;
  const auto run = [](void* what) -> void* {
    char** arguments = static_cast<Load*>(what)->argv;
    Read(static_cast<int>(Number(arguments[2])), arguments[4],
         static_cast<UpAxis>(static_cast<int>(Number(arguments[5]))), Number(arguments[7]),
         Number(arguments[8]));
    return nullptr;
  };
  if (pthread_create(&thread, &attributes, run, &load) != 0) {
    run(&load);  // no thread: read on this one
  } else {
    pthread_join(thread, nullptr);
  }
  return 0;
}
