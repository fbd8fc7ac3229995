#pragma once
// Status of a block read or write: all clear is success; a failure sets bit 0 and the bit of
// its error code (see ErrorRegistry).

#include <cassert>
#include <cstdint>

class CBitMask128 {
public:
    explicit CBitMask128(bool allSet = false) { Fill(allSet); }

    void Fill(bool allSet) {
        for (auto& w : words_)
            w = allSet ? 0xFFFFFFFFu : 0u;
    }
    void Clear() { Fill(false); }

    void SetBit(unsigned index, bool value) {
        assert(index < 128 && "index <128");
        if (index >= 128) {
            assert(0 && "CBitMask128::SetBit");
            return;
        }
        const uint32_t bit = 1u << (index % 32);
        if (value)
            words_[index / 32] |= bit;
        else
            words_[index / 32] &= ~bit;
    }
    bool GetBit(unsigned index) const {
        assert(index < 128 && "index <128");
        if (index >= 128) {
            assert(0 && "CBitMask128::GetBit");
            return false;
        }
        return (words_[index / 32] >> (index % 32)) & 1u;
    }

    bool Failed() const { return GetBit(0); }
    bool IsClear() const { return !(words_[0] | words_[1] | words_[2] | words_[3]); }
    // Marks a failure with one error code.
    void Fail(unsigned code) {
        SetBit(0, true);
        SetBit(code, true);
    }

private:
    uint32_t words_[4];
};
