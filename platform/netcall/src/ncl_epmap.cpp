// The local endpoint map: elements {interface id, object UUID, string binding, annotation} in the file
// "epmap" of the runtime directory. Writers serialise on "epmap.lock" and replace the file by rename, so a
// reader sees one whole version without locking. The same element encoding carries the service's replies.
#include "ncl_internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ncl {

namespace {

// Stores the endpoint map as one file that is rewritten whole on each change, and defines the byte
// encoding shared by that file and the inquiry messages. Register and unregister expand their
// arguments with elementsOf, then updateLocalMap reads, changes and replaces the map under a file
// lock; readLocalMap reads without it. Both routes go through runtimeDirectory first, so the
// directory's owner and mode are checked on each access. The put functions and Reader are two
// halves of one format: a field added, widened or moved in one must change in the other too.
const char kMapMagic[8] = {'K', 'N', 'C', 'L', 'E', 'P', 'M', '1'};
// Tested against the file's size before the buffer is allocated, so an oversized file costs no
// memory.
constexpr size_t kMaxMapFile = 16u << 20;
// Enforced on both sides: decodeElements refuses a larger count, so registration must stop at this
// number or it would write a map that no reader accepts.
constexpr size_t kMaxElements = 4096;

// Written field by field, not as a copy of the struct, so the 16 bytes (4 + 2 + 2 + 1 + 1 + 6)
// come in the order in which Reader::uuid takes them.
void putUuid(std::string *out, const uuid_t &id) {
    put32(out, id.time_low);
    put16(out, id.time_mid);
    put16(out, id.time_hi_and_version);
    out->push_back(char(id.clock_seq_hi_and_reserved));
    out->push_back(char(id.clock_seq_low));
    out->append(reinterpret_cast<const char *>(id.node), 6);
}
// The length goes first in 16 bits, without a terminating NUL, so a text passed here must not
// exceed 65535 bytes.
void putText(std::string *out, const std::string &text) {
    put16(out, uint16_t(text.size()));
    out->append(text);
}

// Reads fields from a byte range; every read checks what is left.
class Reader {
  public:
    Reader(const unsigned char *data, size_t len) : p_(data), left_(len) {}
    bool u16(uint16_t *v) {
        if (left_ < 2) return false;
        *v = uint16_t(p_[0] | p_[1] << 8);
        skip(2);
        return true;
    }
    bool u32(uint32_t *v) {
        if (left_ < 4) return false;
        *v = p_[0] | p_[1] << 8 | p_[2] << 16 | uint32_t(p_[3]) << 24;
        skip(4);
        return true;
    }
    bool uuid(uuid_t *id) {
        // One test covers the whole id, so the results of the three reads below can be ignored.
        // They consume 8 bytes, which leaves p_ at the clock sequence and the node.
        if (left_ < 16) return false;
        u32(&id->time_low);
        u16(&id->time_mid);
        u16(&id->time_hi_and_version);
        id->clock_seq_hi_and_reserved = p_[0];
        id->clock_seq_low = p_[1];
        std::memcpy(id->node, p_ + 2, 6);
        skip(8);
        return true;
    }
    // A text of at most max bytes without NUL.
    bool text(std::string *out, size_t max) {
        uint16_t len;
        // The length is compared with what is left after its own two bytes. A failed read may
        // already have moved the position, so a caller must give up on the range and not try
        // another field.
        if (!u16(&len) || len > max || len > left_) return false;
        out->assign(reinterpret_cast<const char *>(p_), len);
        skip(len);
        // Later uses pass the binding on as a C string, where an embedded NUL would cut it short.
        return out->find('\0') == std::string::npos;
    }
    size_t left() const { return left_; }

  private:
    // Does not check n itself: each caller has compared it with left_ first, or left_ would wrap
    // round.
    void skip(size_t n) {
        p_ += n;
        left_ -= n;
    }
    const unsigned char *p_;
    size_t left_;
};

std::string mapPath(const std::string &dir) {
    return dir + "/epmap";
}

// The directory must be this user's (or root's) and closed to writes by others: its map decides where
// clients connect.
bool ownedSafely(const struct stat &st) {
    // Applied to the directory and to the map file alike. A mode of 0755 passes, while 0775 fails
    // for its group write bit.
    return (st.st_uid == geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Fills elements from the map in dir. The status starts as a failure and becomes rpc_s_ok only
// after size, owner, magic and decoding have all passed, so callers must ignore elements on any
// other status.
unsigned32 readMapFile(const std::string &dir, std::vector<Element> *elements) {
    elements->clear();
    const Descriptor file(open(mapPath(dir).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // No file yet means that nothing is registered: an empty map, not an error. A file of zero
    // bytes is different, since it lacks the magic and fails.
    if (!file.valid()) return errno == ENOENT ? rpc_s_ok : rpc_s_ep_map_failure;
    const int fd = file.get();
    struct stat st;
    unsigned32 status = rpc_s_ep_map_failure;
    // The checks use the open descriptor, not the path, so they describe the very file that is
    // read even if a writer renames a new one into place meanwhile.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= kMaxMapFile) {
        if (!ownedSafely(st)) {
            status = rpc_s_ep_map_unsafe;
        } else {
            std::string bytes(size_t(st.st_size), '\0');
            size_t got = 0;
            while (got < bytes.size()) {
                const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
                // End of file or a real error ends the loop, an interrupted read is repeated. A
                // short result is caught by the comparison of got with the size below.
                if (n <= 0 && !(n < 0 && errno == EINTR)) break;
                if (n > 0) got += size_t(n);
            }
            if (got == bytes.size() && got >= sizeof kMapMagic &&
                std::memcmp(bytes.data(), kMapMagic, 8) == 0 &&
                decodeElements(reinterpret_cast<const unsigned char *>(bytes.data()) + 8, got - 8, elements))
                status = rpc_s_ok;
        }
    }
    return status;
}

unsigned32 writeMapFile(const std::string &dir, const std::vector<Element> &elements) {
    std::string bytes(kMapMagic, 8);
    encodeElements(elements, &bytes);
    const std::string temp = dir + "/epmap.new." + std::to_string(getpid());
    // Created in the same directory as the map, because rename cannot cross file systems. O_TRUNC
    // empties a file left by an earlier process that had the same pid.
    Descriptor file(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) return rpc_s_ep_map_failure;
    const int fd = file.get();
    size_t put = 0;
    while (put < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + put, bytes.size() - put);
        if (n <= 0 && !(n < 0 && errno == EINTR)) break;
        if (n > 0) put += size_t(n);
    }
    // The close result counts as well, since some file systems report a failed write only then.
    // The file is closed before the rename, so an incomplete one never takes the map's place.
    const bool written = file.close() && put == bytes.size();
    if (!written || rename(temp.c_str(), mapPath(dir).c_str()) != 0) {
        // The old map is still in place on this path; only the temporary file has to go.
        unlink(temp.c_str());
        return rpc_s_ep_map_failure;
    }
    return rpc_s_ok;
}

// Runs change on the map under the writers' lock and stores the result when change returns rpc_s_ok.
template <typename Change> unsigned32 updateLocalMap(Change change) {
    std::string dir;
    unsigned32 st = runtimeDirectory(&dir);
    if (st != rpc_s_ok) return st;
    // The lock needs a file of its own: each write replaces epmap, so a lock on that would stay
    // with the old file and the next writer would lock the new one. Opening it anew for each
    // update also makes threads of one process exclude each other, as flock belongs to the open
    // file.
    const int lock = open((dir + "/epmap.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock < 0) return rpc_s_ep_map_failure;
    while (flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }
    std::vector<Element> elements;
    st = readMapFile(dir, &elements);
    // Read, change and write all happen under the lock, so no other writer's update is lost
    // between them. A change that returns an error skips the write and leaves the file as it was.
    if (st == rpc_s_ok) st = change(&elements);
    if (st == rpc_s_ok) st = writeMapFile(dir, elements);
    close(lock); // releases the lock
    return st;
}

// The identity of an element: interface id with both version numbers, object and binding text. The
// annotation is left out, so registering again with another annotation updates the element instead
// of adding one.
bool sameSlot(const Element &a, const Element &b) {
    return uuidEqual(a.ifId.uuid, b.ifId.uuid) && a.ifId.vers_major == b.ifId.vers_major &&
           a.ifId.vers_minor == b.ifId.vers_minor && uuidEqual(a.object, b.object) && a.binding == b.binding;
}

// The elements a registration names: each binding with each object (the nil object without a vector).
unsigned32 elementsOf(rpc_if_handle_t if_spec, rpc_binding_vector_p_t bindings, uuid_vector_p_t objects,
                      const char *annotation, std::vector<Element> *out) {
    if (if_spec == nullptr) return rpc_s_invalid_arg;
    if (bindings == nullptr || bindings->count == 0) return rpc_s_no_bindings;
    const std::string text = annotation != nullptr ? annotation : "";
    if (text.size() > NCL_ANNOTATION_MAX) return rpc_s_string_too_long;
    // Two bindings and three objects make six elements. Without a vector each binding gives one
    // element with the nil object, while a vector with count 0 gives none.
    const unsigned32 objectCount = objects != nullptr ? objects->count : 1;
    for (unsigned32 i = 0; i < bindings->count; ++i) {
        ncl_binding *b = checkBinding(bindings->binding_h[i]);
        if (b == nullptr) return rpc_s_invalid_binding;
        for (unsigned32 j = 0; j < objectCount; ++j) {
            Element e{};
            rpc_if_inq_id(if_spec, &e.ifId, nullptr);
            if (objects != nullptr) {
                if (objects->uuid[j] == nullptr) return rpc_s_invalid_arg;
                e.object = *objects->uuid[j];
            }
            // The element's binding names no object: the object is the element's own field.
            ncl_binding plain = *b;
            // Cleared on a copy, so the caller's handle keeps its object. Were it left in, one
            // endpoint would give different binding texts and sameSlot would not match them.
            plain.object = uuid_t{};
            e.binding = bindingToString(plain);
            e.annotation = text;
            out->push_back(std::move(e));
        }
    }
    return rpc_s_ok;
}

} // namespace

namespace {

// Guards hostStateBase, which ncl_set_host_state_base may replace while another thread builds a
// path from it.
std::mutex baseLock;
std::string hostStateBase = "/var/kova_tmp"; // the default data path's temporary directory

// The runtime directory when KOVA_EPMAP_DIR names none: the user's own runtime directory, else one of
// the user's under the data path. Never a directory others may create first (as under /tmp).
std::string defaultDirectory() {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative value is ignored, as it would make the directory depend on the current one.
    if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/kova-epmap";
    std::lock_guard<std::mutex> guard(baseLock);
    // The effective uid keeps users apart under the shared base: uid 1000 with the initial base
    // gives /var/kova_tmp/kova-epmap-1000.
    return hostStateBase + "/kova-epmap-" + std::to_string(geteuid());
}

} // namespace

// A null or relative path is ignored and the former base stays. The directory is worked out anew
// on each access, so a change takes effect from the next one, but only where neither environment
// variable decides first.
NETCALL_EXPORT void ncl_set_host_state_base(const char *directory) {
    if (directory == nullptr || directory[0] != '/') return;
    std::lock_guard<std::mutex> guard(baseLock);
    hostStateBase = directory;
}

// Finds the directory, creates it when absent and checks it. Only the last path component is
// created, so its parent must exist.
unsigned32 runtimeDirectory(std::string *dir) {
    const char *configured = std::getenv("KOVA_EPMAP_DIR");
    *dir = configured != nullptr && *configured != '\0' ? configured : defaultDirectory();
    struct stat st;
    // lstat does not follow a symbolic link, so a link in the directory's place fails the S_ISDIR
    // test below.
    if (lstat(dir->c_str(), &st) != 0) {
        // EEXIST means that another process created it since the lstat. The second lstat then
        // looks at whatever is there, and it must pass the same checks as a directory found at
        // once.
        if (errno != ENOENT || (mkdir(dir->c_str(), 0700) != 0 && errno != EEXIST))
            return rpc_s_ep_map_failure;
        if (lstat(dir->c_str(), &st) != 0) return rpc_s_ep_map_failure;
    }
    if (!S_ISDIR(st.st_mode) || !ownedSafely(st)) return rpc_s_ep_map_unsafe;
    return rpc_s_ok;
}

unsigned32 readLocalMap(std::vector<Element> *elements) {
    std::string dir;
    unsigned32 st = runtimeDirectory(&dir);
    return st != rpc_s_ok ? st : readMapFile(dir, elements);
}

// Writes a 4-byte count, then for each element 36 bytes of ids and versions and two texts with
// their lengths. An empty map is thus 4 bytes, or 12 in the file with its magic.
void encodeElements(const std::vector<Element> &elements, std::string *out) {
    put32(out, uint32_t(elements.size()));
    for (const Element &e : elements) {
        putUuid(out, e.ifId.uuid);
        put16(out, e.ifId.vers_major);
        put16(out, e.ifId.vers_minor);
        putUuid(out, e.object);
        putText(out, e.binding);
        putText(out, e.annotation);
    }
}

bool decodeElements(const unsigned char *data, size_t len, std::vector<Element> *out) {
    Reader r(data, len);
    uint32_t count;
    // The count comes from a file or a peer, so it is limited before the loop relies on it.
    if (!r.u32(&count) || count > kMaxElements) return false;
    out->clear();
    for (uint32_t i = 0; i < count; ++i) {
        Element e{};
        if (!r.uuid(&e.ifId.uuid) || !r.u16(&e.ifId.vers_major) || !r.u16(&e.ifId.vers_minor) ||
            !r.uuid(&e.object) || !r.text(&e.binding, NCL_STRING_BINDING_MAX) ||
            !r.text(&e.annotation, NCL_ANNOTATION_MAX))
            return false;
        out->push_back(std::move(e));
    }
    // Bytes after the last element make the whole input invalid, so a count that is too small is
    // noticed too.
    return r.left() == 0;
}

void encodeInquiry(const Inquiry &q, std::string *out) {
    put32(out, q.type);
    put32(out, q.versOption);
    putUuid(out, q.ifId.uuid);
    put16(out, q.ifId.vers_major);
    put16(out, q.ifId.vers_minor);
    putUuid(out, q.object);
}

// Checks only the form, a fixed 44 bytes with nothing after them; whether type and version option
// make sense is left to checkInquiry.
bool decodeInquiry(const unsigned char *data, size_t len, Inquiry *q) {
    Reader r(data, len);
    return r.u32(&q->type) && r.u32(&q->versOption) && r.uuid(&q->ifId.uuid) && r.u16(&q->ifId.vers_major) &&
           r.u16(&q->ifId.vers_minor) && r.uuid(&q->object) && r.left() == 0;
}

unsigned32 checkInquiry(const Inquiry &q) {
    if (q.type > rpc_c_ep_match_by_both) return rpc_s_invalid_inquiry_type;
    const bool byIf = q.type == rpc_c_ep_match_by_if || q.type == rpc_c_ep_match_by_both;
    // The version option matters only when matching by interface, so other inquiries may carry any
    // value. The range test relies on the options being numbered without gaps from rpc_c_vers_all
    // to rpc_c_vers_upto.
    if (byIf && (q.versOption < rpc_c_vers_all || q.versOption > rpc_c_vers_upto))
        return rpc_s_invalid_vers_option;
    return rpc_s_ok;
}

bool elementMatches(const Element &e, const Inquiry &q) {
    // Object and interface tests are cumulative: an inquiry by both must pass each, and one that
    // names neither falls through to true.
    if (q.type == rpc_c_ep_match_by_obj || q.type == rpc_c_ep_match_by_both)
        if (!uuidEqual(e.object, q.object)) return false;
    if (q.type == rpc_c_ep_match_by_if || q.type == rpc_c_ep_match_by_both) {
        if (!uuidEqual(e.ifId.uuid, q.ifId.uuid)) return false;
        const bool sameMajor = e.ifId.vers_major == q.ifId.vers_major;
        switch (q.versOption) {
        case rpc_c_vers_all:
            break;
        case rpc_c_vers_compatible:
            // Asked for 2.3, an element with 2.5 matches, while 2.1 and 3.3 do not.
            return sameMajor && e.ifId.vers_minor >= q.ifId.vers_minor;
        case rpc_c_vers_exact:
            return sameMajor && e.ifId.vers_minor == q.ifId.vers_minor;
        case rpc_c_vers_major_only:
            return sameMajor;
        case rpc_c_vers_upto:
            return sameMajor && e.ifId.vers_minor <= q.ifId.vers_minor;
        default:
            return false;
        }
    }
    return true;
}

} // namespace ncl

using ncl::setStatus;

NETCALL_EXPORT void rpc_ep_register(rpc_if_handle_t if_spec, rpc_binding_vector_p_t binding_vec,
                                    uuid_vector_p_t object_uuid_vec, unsigned_char_p_t annotation,
                                    unsigned32 *status) {
    std::vector<ncl::Element> added;
    unsigned32 st = ncl::elementsOf(if_spec, binding_vec, object_uuid_vec,
                                    reinterpret_cast<const char *>(annotation), &added);
    if (st == rpc_s_ok)
        st = ncl::updateLocalMap([&](std::vector<ncl::Element> *map) {
            // Elements are matched against the map as it grows, so a binding given twice in one
            // call is stored once.
            for (const ncl::Element &e : added) {
                bool replaced = false;
                for (ncl::Element &old : *map)
                    if (ncl::sameSlot(old, e)) {
                        old.annotation = e.annotation;
                        replaced = true;
                    }
                if (!replaced) {
                    // Returning here discards the elements already added in this call too, because
                    // updateLocalMap then writes nothing: a registration is stored whole or not at
                    // all. Replacing an annotation still works in a full map.
                    if (map->size() >= ncl::kMaxElements) return unsigned32(rpc_s_ep_map_full);
                    map->push_back(e);
                }
            }
            return unsigned32(rpc_s_ok);
        });
    setStatus(status, st);
}

NETCALL_EXPORT void rpc_ep_unregister(rpc_if_handle_t if_spec, rpc_binding_vector_p_t binding_vec,
                                      uuid_vector_p_t object_uuid_vec, unsigned32 *status) {
    std::vector<ncl::Element> removed;
    unsigned32 st = ncl::elementsOf(if_spec, binding_vec, object_uuid_vec, nullptr, &removed);
    if (st == rpc_s_ok)
        st = ncl::updateLocalMap([&](std::vector<ncl::Element> *map) {
            const size_t before = map->size();
            std::erase_if(*map, [&](const ncl::Element &old) {
                for (const ncl::Element &e : removed)
                    if (ncl::sameSlot(old, e)) return true;
                return false;
            });
            // One removed element is enough for success, even if others named in the call were not
            // in the map. If none was, the error also keeps the unchanged file from being
            // rewritten.
            return map->size() < before ? unsigned32(rpc_s_ok) : unsigned32(rpc_s_not_registered);
        });
    setStatus(status, st);
}
