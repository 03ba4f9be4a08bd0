// A node store in a private program folder for the node tests, with helpers to
// build records and packed record blocks.
#pragma once

#include "foundation/codec/CCompressManage.h"
#include "foundation/codec/XorBlock.h"
#include "foundation/core/ByteWriter.h"
#include "foundation/store/CBaseNode.h"
#include "foundation/store/CDataManager.h"
#include "testsupport/StoreTestSupport.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <string>

// Records of `size` bytes: the key, then bytes derived from it.
inline std::string MakeRecords(std::initializer_list<std::int32_t> keys, std::size_t size = 8)
{
    ByteWriter out;
    for (auto key : keys) {
        out.I32(key);
        for (std::size_t i = 4; i < size; ++i)
            out.U8(static_cast<std::uint8_t>(key * 7 + i));
    }
    return out.Take();
}

// The packed transfer form of records: each XORed with its predecessor (back to
// front), then a compressed block.
inline std::string PackRecords(std::string records, std::size_t size)
{
    for (std::size_t i = records.size() / size; i-- > 1;)
        XorBlock(static_cast<int>(size), records.data() + (i - 1) * size, records.data() + i * size);
    return CCompressManage::CompressData(records);
}

class CNodeStoreFixture
{
public:
    CNodeStoreFixture()
    {
        m_store = std::make_unique<CDataManager>();
        EXPECT_EQ(m_store->Initialize(m_notices.Sink()), 1);
    }
    ~CNodeStoreFixture() { m_store->Release(); }

    // Closes the store and opens it again: every node is loaded anew.
    void Reload()
    {
        m_store->Release();
        ASSERT_EQ(m_store->Initialize(), 1);
    }
    CBaseNode::Ptr Node(const NodePath& path) { return m_store->GetNode(path); }
    int Add(const NodePath& path, std::int32_t version, std::int32_t sequence, std::uint32_t flags,
            std::uint16_t maxRecords, std::uint16_t datasize, std::string_view data, bool packed = false)
    {
        auto node = Node(path);
        return node ? node->addData(version, sequence, flags, maxRecords, datasize, data, packed) : -1;
    }
    // One read by a reader holding `reader`; the result code in *result.
    std::string Read(const NodePath& path, NodeInfo& reader, int* result = nullptr)
    {
        std::string out;
        int rc = m_store->getDataByPath(path, reader, out, -1, 0);
        if (result)
            *result = rc;
        return out;
    }
    // Everything a new reader gets, reading until complete.
    std::string ReadAll(const NodePath& path)
    {
        NodeInfo reader{-1, 0, 0, 0, 0};
        std::string all;
        for (int i = 0; i < 100; ++i) {
            int rc = 0;
            all += Read(path, reader, &rc);
            if (rc == CBaseNode::kComplete)
                break;
        }
        return all;
    }
    NodeInfo Info(const NodePath& path)
    {
        NodeInfo info;
        m_store->getSequence(Node(path), info);
        return info;
    }

    CTempHome m_home;
    CRecordingPrompt m_prompt;
    CNoticeCollector m_notices;
    std::unique_ptr<CDataManager> m_store;
};
