/*
 * Keeps a simulated device's registers in memory and logs how they are used. Single words live in
 * values_, with resets_ as the fallback, while byte blocks of other lengths live in blocks_. The
 * read, write and delay calls append to the log in order; value(), set(), data() and the other
 * set-up calls leave no entry. One mutex guards the maps, the log and the delay total.
 */
#include <algorithm>
#include <chrono>
#include <thread>

#include "quorvex/hal/sim/Simulator.h"

namespace quorvex::sim {

// The caller must hold mutex_, which is not recursive; that is why the other methods use this and
// not value(). A written value wins over a declared reset value, and an unknown address reads as
// 0.
uint32_t RegisterStore::valueLocked(uint32_t address) const {
    if (const auto it = values_.find(address); it != values_.end()) return it->second;
    if (const auto it = resets_.find(address); it != resets_.end()) return it->second;
    return 0;
}

uint32_t RegisterStore::value(uint32_t address) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return valueLocked(address);
}

void RegisterStore::set(uint32_t address, uint32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_[address] = value;
}

void RegisterStore::setResetValue(uint32_t address, uint32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    // emplace keeps the first value declared for an address, so a later declaration changes
    // nothing.
    resets_.emplace(address, value);
}

void RegisterStore::setData(uint32_t address, std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_[address] = std::move(bytes);
}

// Returns a copy, empty when the address has no block. A four-byte writeData() leaves no block, so
// its bytes are not found here.
std::vector<uint8_t> RegisterStore::data(uint32_t address) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = blocks_.find(address);
    return it == blocks_.end() ? std::vector<uint8_t>{} : it->second;
}

std::vector<RegisterAccess> RegisterStore::log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

std::vector<RegisterAccess> RegisterStore::writeLog() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<RegisterAccess> writes;
    std::copy_if(log_.begin(), log_.end(), std::back_inserter(writes), [](const RegisterAccess& a) {
        // Only the two kinds of read are dropped, so delays stay in the result, in their place
        // between the writes.
        return a.kind != RegisterAccess::Read && a.kind != RegisterAccess::DataRead;
    });
    return writes;
}

// Register contents stay; only the history and the delay total start again.
void RegisterStore::clearLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
    total_delay_us_ = 0;
}

uint64_t RegisterStore::totalDelayUs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return total_delay_us_;
}

void RegisterStore::write(uint32_t address, uint32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_[address] = value;
    RegisterAccess access;
    access.kind = RegisterAccess::Write;
    access.address = address;
    access.value = value;
    log_.push_back(std::move(access));
}

uint32_t RegisterStore::maskedWrite(uint32_t address, uint32_t value, uint32_t mask) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Bits outside the mask keep their present value, which may be the reset value: 0x00F0 with
    // value 0x000A and mask 0x000F becomes 0x00FA. The log gets this result, not the value passed
    // in.
    const uint32_t result = (valueLocked(address) & ~mask) | (value & mask);
    values_[address] = result;
    RegisterAccess access;
    access.kind = RegisterAccess::MaskedWrite;
    access.address = address;
    access.value = result;
    access.mask = mask;
    log_.push_back(std::move(access));
    return result;
}

uint32_t RegisterStore::read(uint32_t address) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t value = valueLocked(address);
    RegisterAccess access;
    access.kind = RegisterAccess::Read;
    access.address = address;
    access.value = value;
    log_.push_back(std::move(access));
    return value;
}

void RegisterStore::writeData(uint32_t address, const uint8_t* bytes, uint16_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> block(bytes, bytes + length);
    RegisterAccess access;
    access.kind = RegisterAccess::DataWrite;
    access.address = address;
    access.value = length;
    access.data = block;
    // The lowest byte comes first: 78 56 34 12 is stored as 0x12345678.
    if (length == 4) {
        // A whole register: later reads of either kind answer its value, whatever else writes it.
        const uint32_t value = uint32_t{block[0]} | (uint32_t{block[1]} << 8) | (uint32_t{block[2]} << 16) |
                               (uint32_t{block[3]} << 24);
        values_[address] = value;
        access.value = value;
        // readData() looks for a block first, so an older block left here would hide the new
        // value.
        blocks_.erase(address);
    } else {
        // The word in values_ is not touched, so read() does not see these bytes. The log entry
        // took its copy before this move.
        blocks_[address] = std::move(block);
    }
    log_.push_back(std::move(access));
}

void RegisterStore::readData(uint32_t address, uint8_t* bytes, uint16_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Starts as zeros, so a request longer than the stored block, or than the four bytes of a
    // register, is padded: six bytes from a plain register are its four, lowest first, then two
    // zeros.
    std::vector<uint8_t> answer(length, 0);
    if (const auto it = blocks_.find(address); it != blocks_.end()) {
        std::copy_n(it->second.begin(), std::min<size_t>(length, it->second.size()), answer.begin());
    } else {
        const uint32_t value = valueLocked(address);
        for (size_t i = 0; i < 4 && i < answer.size(); ++i)
            answer[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    std::copy(answer.begin(), answer.end(), bytes);
    RegisterAccess access;
    access.kind = RegisterAccess::DataRead;
    access.address = address;
    // As in writeData(), four bytes are logged as the register's value and other lengths as the
    // length itself.
    access.value = length == 4 ? uint32_t{answer[0]} | (uint32_t{answer[1]} << 8) |
                                     (uint32_t{answer[2]} << 16) | (uint32_t{answer[3]} << 24)
                               : length;
    access.data = std::move(answer);
    log_.push_back(std::move(access));
}

void RegisterStore::delay(uint32_t microseconds) {
    {
        // The lock ends with this block, before the sleep, so other threads can use the registers
        // meanwhile. The total grows whether or not the delay is really slept.
        std::lock_guard<std::mutex> lock(mutex_);
        RegisterAccess access;
        access.kind = RegisterAccess::Delay;
        access.delay = microseconds;
        log_.push_back(std::move(access));
        total_delay_us_ += microseconds;
    }
    if (sleep_delays_.load()) std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

}  // namespace quorvex::sim
