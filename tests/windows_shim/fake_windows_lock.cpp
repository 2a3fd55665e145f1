// The lock's part of the scripted Windows (fake_windows_lock.h). Objects live while a handle or a
// view holds them, as kernel objects do; a view's address is its mapping's one block of memory, so
// that every view of a mapping shares it.
#include "fake_windows_lock.h"

#include <map>
#include <memory>
#include <vector>

namespace {

constexpr SIZE_T kMappingBytes = 4096;

struct Process {
  DWORD id;
  ULONG64 started;
  bool runs;
  bool on_console;
  bool denied;
};

enum class Kind { kMapping, kEvent, kProcess };

struct Object {
  Kind kind;
  std::u16string name;
  bool reserve;
  DWORD process;
  std::unique_ptr<LONG64[]> memory;
};

struct Holder {
  std::shared_ptr<Object> object;
  DWORD owner;
};

std::vector<Process> g_processes;
std::map<intptr_t, Holder> g_handles;
std::vector<std::pair<void*, Holder>> g_views;
intptr_t g_next_handle = 4;
DWORD g_current = 0;
HWND g_window = nullptr;
DWORD g_last_error = 0;
std::function<void(int)> g_hook;
int g_calls = 0;
bool g_in_hook = false;
DWORD g_reserved_protection = 0;
int g_sleeps = 0;

void enter() {
  ++g_calls;
  if (!g_hook || g_in_hook) return;
  g_in_hook = true;
  const DWORD caller = g_current;
  g_hook(g_calls);
  g_current = caller;
  g_in_hook = false;
}

Process* process_of(DWORD id) {
  for (Process& process : g_processes) {
    if (process.id == id) return &process;
  }
  return nullptr;
}

std::shared_ptr<Object> named(const std::u16string& name) {
  for (auto& handle : g_handles) {
    if (handle.second.object->name == name) return handle.second.object;
  }
  for (auto& view : g_views) {
    if (view.second.object->name == name) return view.second.object;
  }
  return nullptr;
}

HANDLE add_handle(std::shared_ptr<Object> object) {
  const intptr_t value = g_next_handle;
  g_next_handle += 4;
  g_handles[value] = Holder{std::move(object), g_current};
  return reinterpret_cast<HANDLE>(value);
}

Object* object_of(HANDLE handle) {
  const auto found = g_handles.find(reinterpret_cast<intptr_t>(handle));
  return found == g_handles.end() ? nullptr : found->second.object.get();
}

HANDLE make_object(Kind kind, const WCHAR* name, bool reserve) {
  const std::u16string text = name == nullptr ? std::u16string() : std::u16string(name);
  if (!text.empty()) {
    const std::shared_ptr<Object> existing = named(text);
    if (existing != nullptr) {
      if (existing->kind != kind) {
        g_last_error = ERROR_INVALID_HANDLE;
        return nullptr;
      }
      const HANDLE handle = add_handle(existing);
      g_last_error = ERROR_ALREADY_EXISTS;
      return handle;
    }
  }
  auto object = std::make_shared<Object>();
  object->kind = kind;
  object->name = text;
  object->reserve = reserve;
  if (kind == Kind::kMapping) {
    object->memory.reset(new LONG64[kMappingBytes / sizeof(LONG64)]());
  }
  g_last_error = 0;
  return add_handle(object);
}

}  // namespace

void fake_lock_reset() {
  g_processes.clear();
  g_handles.clear();
  g_views.clear();
  g_current = 0;
  g_window = nullptr;
  g_hook = nullptr;
  g_calls = 0;
  g_reserved_protection = 0;
  g_sleeps = 0;
}

void fake_add_process(DWORD id, ULONG64 started, bool on_console) {
  g_processes.push_back(Process{id, started, true, on_console, false});
}

void fake_become(DWORD id) {
  g_current = id;
}

void fake_kill(DWORD id) {
  Process* process = process_of(id);
  if (process != nullptr) {
    process->runs = false;
    process->on_console = false;
  }
  for (auto handle = g_handles.begin(); handle != g_handles.end();) {
    handle = handle->second.owner == id ? g_handles.erase(handle) : std::next(handle);
  }
  for (auto view = g_views.begin(); view != g_views.end();) {
    view = view->second.owner == id ? g_views.erase(view) : std::next(view);
  }
}

void fake_end(DWORD id) {
  process_of(id)->runs = false;
}

void fake_deny_access(DWORD id) {
  process_of(id)->denied = true;
}

void fake_set_window(HWND window) {
  g_window = window;
}

HANDLE fake_make_mapping(const std::u16string& name, bool reserve) {
  return make_object(Kind::kMapping, name.c_str(), reserve);
}

void* fake_memory_of(const std::u16string& name) {
  const std::shared_ptr<Object> object = named(name);
  return object == nullptr ? nullptr : object->memory.get();
}

bool fake_name_exists(const std::u16string& name) {
  return named(name) != nullptr;
}

void fake_set_reserved_protection(DWORD protection) {
  g_reserved_protection = protection;
}

int fake_sleeps() {
  return g_sleeps;
}

int fake_open_handles() {
  return static_cast<int>(g_handles.size() + g_views.size());
}

void fake_before_each_call(std::function<void(int)> hook) {
  g_hook = std::move(hook);
}

std::u16string to_u16(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

HANDLE CreateFileA(const char*, DWORD, DWORD, SECURITY_ATTRIBUTES*, DWORD, DWORD, HANDLE) {
  enter();
  return INVALID_HANDLE_VALUE;
}

DWORD GetFileType(HANDLE) {
  enter();
  return 0;
}

HWND GetConsoleWindow() {
  enter();
  return g_window;
}

DWORD GetConsoleProcessList(DWORD* ids, DWORD count) {
  enter();
  std::vector<DWORD> listed;
  for (const Process& process : g_processes) {
    if (process.on_console) listed.push_back(process.id);
  }
  if (listed.size() <= count) {
    for (size_t i = 0; i < listed.size(); ++i) ids[i] = listed[i];
  }
  return static_cast<DWORD>(listed.size());
}

DWORD GetCurrentProcessId() {
  enter();
  return g_current;
}

HANDLE OpenProcess(DWORD, BOOL, DWORD id) {
  enter();
  const Process* process = process_of(id);
  if (process == nullptr || process->denied) {
    g_last_error = process == nullptr ? ERROR_INVALID_HANDLE : ERROR_ACCESS_DENIED;
    return nullptr;
  }
  auto object = std::make_shared<Object>();
  object->kind = Kind::kProcess;
  object->process = id;
  return add_handle(object);
}

BOOL GetProcessTimes(HANDLE handle, FILETIME* created, FILETIME* ended, FILETIME* kernel,
                     FILETIME* user) {
  enter();
  const Object* object = object_of(handle);
  const Process* process = handle == GetCurrentProcess() ? process_of(g_current)
                           : object != nullptr && object->kind == Kind::kProcess
                               ? process_of(object->process)
                               : nullptr;
  if (process == nullptr) return FALSE;
  created->dwLowDateTime = static_cast<DWORD>(process->started);
  created->dwHighDateTime = static_cast<DWORD>(process->started >> 32);
  *ended = *kernel = *user = FILETIME{};
  return TRUE;
}

void fake_lock_wait(HANDLE handle, DWORD* result) {
  const Object* object = object_of(handle);
  if (object == nullptr) return;
  enter();
  const Process* process = object->kind == Kind::kProcess ? process_of(object->process) : nullptr;
  *result = process != nullptr && process->runs ? WAIT_TIMEOUT : WAIT_OBJECT_0;
}

void fake_lock_close(HANDLE handle) {
  if (object_of(handle) == nullptr) return;
  enter();
  g_handles.erase(reinterpret_cast<intptr_t>(handle));
}

HANDLE CreateFileMappingW(HANDLE, SECURITY_ATTRIBUTES*, DWORD protect, DWORD, DWORD,
                          const WCHAR* name) {
  enter();
  return make_object(Kind::kMapping, name, (protect & SEC_RESERVE) != 0);
}

HANDLE OpenFileMappingW(DWORD, BOOL, const WCHAR* name) {
  enter();
  const std::shared_ptr<Object> object = named(name);
  if (object == nullptr || object->kind != Kind::kMapping) return nullptr;
  return add_handle(object);
}

void* MapViewOfFile(HANDLE mapping, DWORD, DWORD, DWORD, SIZE_T bytes) {
  enter();
  const auto found = g_handles.find(reinterpret_cast<intptr_t>(mapping));
  if (found == g_handles.end() || found->second.object->kind != Kind::kMapping ||
      bytes > kMappingBytes) {
    return nullptr;
  }
  void* address = found->second.object->memory.get();
  g_views.emplace_back(address, Holder{found->second.object, g_current});
  return address;
}

// A view of one's own first: every view of a mapping has its address.
BOOL UnmapViewOfFile(const void* address) {
  enter();
  for (int pass = 0; pass < 2; ++pass) {
    for (auto view = g_views.begin(); view != g_views.end(); ++view) {
      if (view->first == address && (pass == 1 || view->second.owner == g_current)) {
        g_views.erase(view);
        return TRUE;
      }
    }
  }
  return FALSE;
}

SIZE_T VirtualQuery(const void* address, MEMORY_BASIC_INFORMATION* info, SIZE_T size) {
  enter();
  for (const auto& view : g_views) {
    if (view.first != address || size < sizeof *info) continue;
    *info = MEMORY_BASIC_INFORMATION{};
    info->BaseAddress = view.first;
    info->RegionSize = kMappingBytes;
    info->State = view.second.object->reserve ? MEM_RESERVE : MEM_COMMIT;
    info->Protect = view.second.object->reserve ? g_reserved_protection : PAGE_READWRITE;
    return sizeof *info;
  }
  return 0;
}

HANDLE CreateEventW(SECURITY_ATTRIBUTES*, BOOL, BOOL, const WCHAR* name) {
  enter();
  return make_object(Kind::kEvent, name, false);
}

DWORD GetLastError() {
  return g_last_error;
}

void Sleep(DWORD) {
  enter();
  ++g_sleeps;
}
