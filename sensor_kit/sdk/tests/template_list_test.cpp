// The SDK's template list through libLUMERI_SDK.so: order, capacity, copies that own their bytes,
// the guard words and the type tables.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "sensor_kit/sdk/C_LUMERI_TemplateList.h"
#include "sensor_kit/sdk/LumeriTypes.h"

namespace {

using lumeri_sdk::C_LUMERI_TemplateList;
using lumeri_sdk::T_LUMERI_TYPE_TEMPLATE;

struct Fetched {
  int result = 0;
  T_LUMERI_TYPE_TEMPLATE type = -1;
  uint32_t length = 0;
  uint8_t* bytes = nullptr;
  uint8_t indexByte = 0;
  std::vector<uint8_t> Copy() const {
    return bytes ? std::vector<uint8_t>(bytes, bytes + length) : std::vector<uint8_t>();
  }
};

Fetched Get(C_LUMERI_TemplateList& list, uint8_t index) {
  Fetched f;
  f.result = list.GetTemplate(index, f.type, f.length, f.bytes, f.indexByte);
  return f;
}

uint8_t Count(C_LUMERI_TemplateList& list) {
  uint8_t n = 0xEE;
  EXPECT_EQ(list.GetNbTemplate(n), 0);
  return n;
}

TEST(TemplateList, TemplatesKeepTheirOrderAndTheirOwnCopies) {
  C_LUMERI_TemplateList list;
  std::vector<uint8_t> first = {1, 2, 3};
  const std::vector<uint8_t> second = {9};
  uint8_t index = 0xEE;
  ASSERT_EQ(list.PutTemplate(3, first.size(), first.data(), index), 0);
  EXPECT_EQ(index, 0);
  ASSERT_EQ(list.PutTemplate(7, second.size(), second.data(), 4, index), 0);
  EXPECT_EQ(index, 1);
  ASSERT_EQ(list.PutTemplate(0, 0, nullptr, index), 0);  // an empty template needs no bytes
  EXPECT_EQ(index, 2);
  EXPECT_EQ(Count(list), 3);
  first[0] = 0x55;  // the list copied the caller's bytes

  const Fetched a = Get(list, 0), b = Get(list, 1), c = Get(list, 2);
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.type, 3);
  EXPECT_EQ(a.Copy(), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(a.indexByte, C_LUMERI_TemplateList::kNoIndexByte);
  EXPECT_NE(a.bytes, first.data());
  EXPECT_EQ(b.type, 7);
  EXPECT_EQ(b.Copy(), second);
  EXPECT_EQ(b.indexByte, 4);
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.length, 0u);

  T_LUMERI_TYPE_TEMPLATE type = -1;
  uint32_t length = 0;
  uint8_t* bytes = nullptr;
  EXPECT_EQ(list.GetTemplate(1, type, length, bytes), 0);  // the form without the index byte
  EXPECT_EQ(bytes, b.bytes);
  EXPECT_EQ(Get(list, 3).result, -5);                     // index equal to the count
  EXPECT_EQ(list.PutTemplate(0, 4, nullptr, index), -5);  // bytes missing
  EXPECT_EQ(Count(list), 3);
}

TEST(TemplateList, HoldsAtMost200Templates) {
  C_LUMERI_TemplateList list;
  const uint8_t byte = 0;
  uint8_t index = 0;
  for (int i = 0; i < 200; ++i) ASSERT_EQ(list.PutTemplate(0, 1, &byte, index), 0) << i;
  EXPECT_EQ(index, 199);
  index = 0xEE;
  EXPECT_EQ(list.PutTemplate(0, 1, &byte, index), -5);
  EXPECT_EQ(index, 0xEE);
  EXPECT_EQ(Count(list), 200);
  EXPECT_EQ(Get(list, 199).result, 0);
  EXPECT_EQ(Get(list, 200).result, -5);
}

TEST(TemplateList, CopiesOwnTheirTemplates) {
  auto source = std::make_unique<C_LUMERI_TemplateList>();
  const std::vector<uint8_t> bytes = {4, 5, 6, 7};
  uint8_t index = 0;
  ASSERT_EQ(source->PutTemplate(1, bytes.size(), bytes.data(), 9, index), 0);
  ASSERT_EQ(source->PutTemplate(2, 2, bytes.data(), index), 0);

  C_LUMERI_TemplateList copied(*source);
  C_LUMERI_TemplateList assigned;
  ASSERT_EQ(assigned.PutTemplate(5, 1, bytes.data(), index), 0);
  ASSERT_EQ(assigned.PutTemplate(5, 1, bytes.data(), index), 0);
  ASSERT_EQ(assigned.PutTemplate(5, 1, bytes.data(), index), 0);
  assigned = *source;  // its own three templates are gone
  C_LUMERI_TemplateList& same = assigned;
  assigned = same;  // does nothing
  Get(*source, 0).bytes[0] = 0xFF;
  source.reset();

  for (C_LUMERI_TemplateList* list : {&copied, &assigned}) {
    EXPECT_EQ(Count(*list), 2);
    const Fetched a = Get(*list, 0), b = Get(*list, 1);
    EXPECT_EQ(a.type, 1);
    EXPECT_EQ(a.indexByte, 9);
    EXPECT_EQ(a.Copy(), bytes);
    EXPECT_EQ(b.type, 2);
    EXPECT_EQ(b.Copy(), (std::vector<uint8_t>{4, 5}));
    EXPECT_EQ(b.indexByte, C_LUMERI_TemplateList::kNoIndexByte);
    EXPECT_EQ(Get(*list, 2).result, -5);
  }

  assigned = C_LUMERI_TemplateList();  // emptied
  EXPECT_EQ(Count(assigned), 0);
  EXPECT_EQ(Get(assigned, 0).result, -5);
  ASSERT_EQ(assigned.PutTemplate(0, 1, bytes.data(), index), 0);
  EXPECT_EQ(index, 0);
}

// Every method on a list that fails its checks.
void ExpectEveryMethodGives(C_LUMERI_TemplateList& list, int code) {
  const uint8_t byte = 0;
  uint8_t index = 0xEE;
  uint8_t count = 0xEE;
  EXPECT_EQ(list.PutTemplate(0, 1, &byte, index), code);
  EXPECT_EQ(list.PutTemplate(0, 1, &byte, 1, index), code);
  EXPECT_EQ(list.GetNbTemplate(count), code);
  EXPECT_EQ(Get(list, 0).result, code);
  EXPECT_EQ(index, 0xEE);
  EXPECT_EQ(count, 0xEE);
}

TEST(TemplateList, BrokenGuardsAndDestroyedListsAreRefused) {
  // The guards stand right before and right after the block pointer, behind the table pointer.
  ASSERT_EQ(sizeof(C_LUMERI_TemplateList), 4 * sizeof(void*));
  for (const size_t guard : {sizeof(void*), 3 * sizeof(void*)}) {
    C_LUMERI_TemplateList list;
    const uint8_t byte = 0;
    uint8_t index = 0;
    ASSERT_EQ(list.PutTemplate(0, 1, &byte, index), 0);
    auto* raw = reinterpret_cast<unsigned char*>(&list);
    int32_t kept = 0;
    std::memcpy(&kept, raw + guard, sizeof kept);
    const int32_t stray = kept + 1;
    std::memcpy(raw + guard, &stray, sizeof stray);
    ExpectEveryMethodGives(list, -22);
    C_LUMERI_TemplateList target;
    target = list;  // nothing is copied from a corrupted list
    EXPECT_EQ(Count(target), 0);
    std::memcpy(raw + guard, &kept, sizeof kept);
    EXPECT_EQ(Count(list), 1);
  }

  alignas(C_LUMERI_TemplateList) unsigned char storage[sizeof(C_LUMERI_TemplateList)];
  auto* list = new (storage) C_LUMERI_TemplateList;
  list->~C_LUMERI_TemplateList();
  ExpectEveryMethodGives(*list, -41);
}

TEST(TemplateList, TemplateTypesTranslateToTheSensorsCodes) {
  struct Case {
    T_LUMERI_TYPE_TEMPLATE type;
    uint8_t stored;
    uint8_t exported;
  } const cases[] = {
      {0, 0x02, 0x00}, {1, 0x35, 0x03}, {2, 0x37, 0x01}, {3, 0x03, 0x02}, {4, 0x41, 0x41},  {5, 0x6F, 0x6F},
      {6, 0x6E, 0x6E}, {7, 0x6D, 0x6D}, {8, 0x6C, 0x6C}, {9, 0x6B, 0x6B}, {10, 0x02, 0x00}, {-1, 0x02, 0x00},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lumeri_sdk::TemplateTypeToIlv(c.type), c.stored) << c.type;
    EXPECT_EQ(lumeri_sdk::TemplateTypeToExportIlv(c.type), c.exported) << c.type;
  }
}

}  // namespace
