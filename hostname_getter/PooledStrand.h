#pragma once

#include <boost/asio/execution.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/io_context_strand.hpp>

#include <memory>
#include <type_traits>
#include <utility>

// The executor of one exchange's stream: Asio's io_context::strand, behind the properties that
// Beast's stream and the type-erased executors inside it ask for. Its implementations come from a
// fixed table of the context, each made once, and after a handler it re-schedules itself without
// allocating. The newer strand allocates there, inside a destructor, where running out of memory
// ends the program, and its construction follows a null pointer when an allocation fails. Two
// strands may share one implementation of the table: their handlers then take turns.
// `Tracked`: each copy counts as outstanding work of the context, as Asio asks of the executor
// that an operation holds while it is pending.
template <bool Tracked>
class BasicPooledStrand {
public:
    // Throws std::bad_alloc when the table's implementation cannot be made.
    explicit BasicPooledStrand(boost::asio::io_context& ioc) : strand_(ioc) { startWork(); }

    BasicPooledStrand(const BasicPooledStrand& other) noexcept : strand_(other.strand_) { startWork(); }
    // Asio's strand holds a reference to its service, so it cannot be assigned, nor can this.
    BasicPooledStrand& operator=(const BasicPooledStrand&) = delete;
    ~BasicPooledStrand()
    {
        if (Tracked)
            strand_.on_work_finished();
    }

    // Queues the function; it never runs inside this call. Throws std::bad_alloc when the queued
    // operation cannot be made.
    template <typename Function>
    void execute(Function&& function) const
    {
        strand_.post(Call<typename std::decay<Function>::type>{std::forward<Function>(function)}, std::allocator<void>());
    }

    boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept
    {
        return strand_.context();
    }
    // Not static: a property known at compile time makes Beast keep a reference to a temporary in
    // place of the copy it asks for. For the same reason each property that Beast prefers has a
    // require that gives a copy.
    boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) const noexcept
    {
        return boost::asio::execution::blocking.never;
    }
    boost::asio::execution::outstanding_work_t query(boost::asio::execution::outstanding_work_t) const noexcept
    {
        if (Tracked)
            return boost::asio::execution::outstanding_work.tracked;
        return boost::asio::execution::outstanding_work.untracked;
    }
    BasicPooledStrand require(boost::asio::execution::blocking_t::never_t) const noexcept { return *this; }
    BasicPooledStrand<true> require(boost::asio::execution::outstanding_work_t::tracked_t) const noexcept
    {
        return BasicPooledStrand<true>(strand_);
    }
    BasicPooledStrand<false> require(boost::asio::execution::outstanding_work_t::untracked_t) const noexcept
    {
        return BasicPooledStrand<false>(strand_);
    }

    template <bool OtherTracked>
    bool operator==(const BasicPooledStrand<OtherTracked>& other) const noexcept
    {
        return strand_ == other.strand_;
    }
    template <bool OtherTracked>
    bool operator!=(const BasicPooledStrand<OtherTracked>& other) const noexcept
    {
        return !(strand_ == other.strand_);
    }

private:
    template <bool>
    friend class BasicPooledStrand;

    // What the strand runs: the function itself. Queued as it is, a handler whose executor is this
    // strand would be handed back to it each time it came up, and never run.
    template <typename Function>
    struct Call {
        Function function;
        void operator()() { function(); }
    };

    explicit BasicPooledStrand(const boost::asio::io_context::strand& strand) noexcept : strand_(strand) { startWork(); }

    void startWork() const noexcept
    {
        if (Tracked)
            strand_.on_work_started();
    }

    boost::asio::io_context::strand strand_;
};

using PooledStrand = BasicPooledStrand<false>;

// A type-erased executor keeps it in place, so copying it there allocates nothing.
static_assert(sizeof(BasicPooledStrand<true>) <= sizeof(std::shared_ptr<void>), "kept in place by a type-erased executor");
static_assert(std::is_nothrow_copy_constructible<BasicPooledStrand<true>>::value, "copied where nothing may throw");
