#pragma once

#include <boost/asio/execution.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/strand.hpp>

#include <memory>
#include <utility>

// A strand held through a shared pointer, as the executor of one exchange's stream. The
// type-erased executors inside Beast's stream keep an executor in place only up to the size of a
// shared pointer; a larger one (a strand itself) is copied to the heap each time an operation
// starts, inside code that may not throw, where running out of memory ends the program. The
// strand counts as outstanding work for as long as a copy is held, so every copy is tracked.
class SharedStrand {
public:
    using Strand = boost::asio::strand<decltype(boost::asio::require(
        std::declval<boost::asio::io_context::executor_type>(), boost::asio::execution::outstanding_work.tracked))>;

    // Throws std::bad_alloc when the strand cannot be made.
    explicit SharedStrand(boost::asio::io_context& ioc)
        : strand_(std::make_shared<Strand>(
              boost::asio::require(boost::asio::make_strand(ioc), boost::asio::execution::outstanding_work.tracked)))
    {
    }

    template <typename Function>
    void execute(Function&& function) const
    {
        boost::asio::require(*strand_, boost::asio::execution::blocking.never)
            .execute(std::forward<Function>(function));
    }

    boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept
    {
        return strand_->context();
    }
    // Not static: a property known at compile time makes Beast keep a reference to a temporary in
    // place of the copy it asks for.
    boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) const noexcept
    {
        return boost::asio::execution::blocking.never;
    }
    boost::asio::execution::outstanding_work_t query(boost::asio::execution::outstanding_work_t) const noexcept
    {
        return boost::asio::execution::outstanding_work.tracked;
    }
    SharedStrand require(boost::asio::execution::blocking_t::never_t) const noexcept { return *this; }
    SharedStrand require(boost::asio::execution::outstanding_work_t::tracked_t) const noexcept { return *this; }

    bool operator==(const SharedStrand& other) const noexcept { return strand_ == other.strand_; }
    bool operator!=(const SharedStrand& other) const noexcept { return strand_ != other.strand_; }

private:
    std::shared_ptr<Strand> strand_;
};

static_assert(sizeof(SharedStrand) <= sizeof(std::shared_ptr<void>), "kept in place by a type-erased executor");
