// Memory blocks that own their storage: heap block, reserved range committed on demand, named shared mapping.
#pragma once
#include <cstdint>
#include <string>

#include "platform/shared_segment.h"

// Common base of the owning pointer classes.
template <typename T>
class CPtr {
 public:
  CPtr() = default;
  virtual ~CPtr() = default;
  CPtr(const CPtr&) = delete;
  CPtr& operator=(const CPtr&) = delete;
};

// A block of `size` bytes at `base`.
class CMemory : public CPtr<unsigned char> {
 public:
  static constexpr uint32_t kNoOffset = 0xFFFFFFFFu;

  // Makes [address, address + length) accessible. Returns false when it cannot.
  virtual bool Commit(unsigned char* address, uint32_t length) = 0;

  // Offset of `address` from base, or kNoOffset when it lies outside [base, base + size).
  uint32_t OffsetOf(const void* address) const;

  uint32_t size() const { return size_; }
  unsigned char* base() const { return base_; }

 protected:
  uint32_t size_ = 0;
  unsigned char* base_ = nullptr;
};

// A malloc'ed block; always accessible.
class CStdHeapMemory : public CMemory {
 public:
  ~CStdHeapMemory() override { Free(); }
  // Allocates `size` bytes. Returns false when malloc fails (size keeps the requested value, base stays null).
  bool Alloc(uint32_t size);
  void Free();
  bool Commit(unsigned char*, uint32_t) override { return true; }
};

// A reserved address range whose pages are made accessible on demand (lazy) or all at once.
class CVirtualMemory : public CMemory {
 public:
  explicit CVirtualMemory(bool lazy);
  ~CVirtualMemory() override { Release(); }

  // Grows the committed prefix of the range to cover `address` plus one commit step (at least a page, and for
  // small requests at least a twelfth of the range), clamped to the range. Returns false only when the system
  // refuses to commit; the committed end then stays where it was.
  bool Commit(unsigned char* address, uint32_t length) override;
  // Reserves `size` bytes (rounded up to whole pages); with lazy off, commits them all. Returns false on failure.
  bool Reserve(uint32_t size);
  virtual void Release();

  unsigned char* committed_end() const { return committed_end_; }

 protected:
  uint32_t CommitStep(uint32_t length) const;
  // Makes pages accessible; a shared mapping is accessible as a whole, so it only moves the committed end.
  virtual bool CommitPages(unsigned char* address, uint32_t length);

  unsigned char* committed_end_ = nullptr;
  bool lazy_;
  bool owns_ = true;
};

// The handle of a named mapping; closing it drops this party's hold on the object.
class CHandle {
 public:
  CHandle() = default;
  virtual ~CHandle() { Close(); }
  CHandle(const CHandle&) = delete;
  CHandle& operator=(const CHandle&) = delete;

  platform::SharedSegment& mapping() { return mapping_; }
  bool valid() const { return mapping_.is_open(); }
  void Close() { mapping_.close(); }

 private:
  platform::SharedSegment mapping_;
};

// A named page-file mapping of whole pages, shared by every process that creates or opens the same name.
class CSharedMemory : public CVirtualMemory {
 public:
  explicit CSharedMemory(bool lazy);
  ~CSharedMemory() override { Release(); }

  // Maps the mapping `name` of `pages` pages (1 when pages <= 0), creating it or opening the existing one.
  // When it existed, size() is its real size, which may be smaller than asked: the caller decides whether that
  // will do. Returns false when nothing could be mapped.
  bool Create(int pages, const std::string& name);
  void Release() override;

  // True once any Create of this object created the mapping (never set back).
  bool created() const { return created_; }

 protected:
  bool CommitPages(unsigned char*, uint32_t) override { return true; }

 private:
  bool Map(const std::string& name);

  CHandle mapping_;
  bool created_ = false;
};
