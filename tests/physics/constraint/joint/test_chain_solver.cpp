/*
 * Checks the chain solvers for schema types 26, 27 and 28 against a dense reference worked out in
 * double precision, then checks what the export makes of a solved chain. A fixture draws random
 * bodies, puts Jacobian rows straight into an aligned schema buffer, and only then calls the
 * schema writer and the solver. The reference applies unit impulses to the same rows to get its
 * matrix and eliminates it. Solving changes the velocities in place, so the reference right-hand
 * side must come from before the solve, or from a second fixture with the same seed.
 */
#include "physics/constraint/jacobian/hkpSolverExport.h"
#include "physics/constraint/joint/hkpChainSolver.h"
#include "physics/constraint/joint/hkpJointAtomWriters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{
// One row of the dense reference: its link, linear part (absent for angular rows), angular parts, bias.
struct RefRow
{
    // A row of link k acts between bodies k and k + 1, which is why n links need n + 1 bodies.
    int link;
    bool linear;
    double lin[3], angA[3], angB[3];
    double bias;
};

// A chain of n + 1 bodies in an accumulator area (record 0 fixed) with random well-conditioned rows.
struct ChainFixture
{
    int n;
    std::vector<hkpVelocityAccumulator> area;
    std::vector<hkUint32> offsets;
    // The fixed seed makes two fixtures with the same number of links start with equal bodies and
    // rows. Tests rely on this to probe a solution in one fixture and reuse its numbers in
    // another.
    std::mt19937 rng{1234};

    // The area needs links + 3 records: the fixed one, the links + 1 bodies and the end mark. With
    // 3 links that is 6 records: 0 is fixed, 1 to 4 are bodies and 5 is the mark.
    explicit ChainFixture(int links) : n(links), area(size_t(links + 3))
    {
        std::uniform_real_distribution<float> m(0.5f, 2.0f), v(-1.0f, 1.0f);
        for (hkpVelocityAccumulator& a : area) memset(static_cast<void*>(&a), 0, sizeof(a));
        for (int k = 0; k <= n; ++k)
        {
            hkpVelocityAccumulator& a = area[size_t(k + 1)];
            // The x, y and z of m_invMasses scale angular impulses per axis and w scales linear
            // ones, as applyRef reads them. Values between 0.5 and 2 keep every body movable.
            a.m_invMasses.set(m(rng), m(rng), m(rng), m(rng));
            a.m_linearVelocity.set(v(rng), v(rng), v(rng), 0.0f);
            a.m_angularVelocity.set(v(rng), v(rng), v(rng), 0.0f);
            // Blended velocities equal to the velocities: the rhs is tau (bias - s J.u).
            a.getBlendedLinearVelocity() = a.m_linearVelocity;
            a.getBlendedAngularVelocity() = a.m_angularVelocity;
            // These are byte offsets into the area at 128 bytes a record. Body 0 lies in record 1,
            // so its offset is 128, and body 1 follows at 256.
            offsets.push_back(hkUint32(128 * (k + 1)));
        }
        area[size_t(n + 2)].m_type = hkpVelocityAccumulator::HK_END;
    }

    // The caller gives w because rows keep scalars there, such as the bias, and these must not be
    // random.
    void randomVec(hkVector4& out, float w)
    {
        std::uniform_real_distribution<float> v(-1.0f, 1.0f);
        out.set(v(rng), v(rng), v(rng), w);
    }

    // Skips the fixed record, so body 0 is record 1.
    const hkpVelocityAccumulator& acc(int body) const { return area[size_t(body + 1)]; }
};

// Computes J.u for one row. Each body takes 12 doubles in vel: linear velocity at 0 to 2, angular
// at 3 to 5, the rest unused. The linear part counts body A minus body B, while both angular parts
// are added because each body has its own angular Jacobian.
double rowVelocity(const RefRow& r, const std::vector<double>& vel, int n)
{
    (void)n;
    const double* a = &vel[size_t(12 * r.link)];
    const double* b = &vel[size_t(12 * (r.link + 1))];
    double s = 0.0;
    for (int i = 0; i < 3; ++i)
    {
        if (r.linear) s += r.lin[i] * (a[i] - b[i]);
        s += r.angA[i] * a[3 + i] + r.angB[i] * b[3 + i];
    }
    return s;
}

// Adds the velocity change that impulse x on this row causes, with the same signs as rowVelocity:
// body B is pushed the opposite way along the linear part. The two functions together give J M^-1
// J^T, so a sign changed in one of them must change in the other.
void applyRef(const RefRow& r, double x, std::vector<double>& vel, const ChainFixture& f)
{
    double* a = &vel[size_t(12 * r.link)];
    double* b = &vel[size_t(12 * (r.link + 1))];
    const hkVector4& ma = f.acc(r.link).m_invMasses;
    const hkVector4& mb = f.acc(r.link + 1).m_invMasses;
    for (int i = 0; i < 3; ++i)
    {
        if (r.linear)
        {
            a[i] += x * ma(3) * r.lin[i];
            b[i] -= x * mb(3) * r.lin[i];
        }
        a[3 + i] += x * ma(i) * r.angA[i];
        b[3 + i] += x * mb(i) * r.angB[i];
    }
}

// Solves A x = r where A(i, j) is row i's velocity change per unit impulse on row j; fixed[i] (when not
// NaN) replaces row i's equation by x_i = fixed[i].
std::vector<double> denseSolve(const std::vector<RefRow>& rows, const std::vector<double>& rhs,
                               const ChainFixture& f, const std::vector<double>& fixed)
{
    const size_t m = rows.size();
    std::vector<std::vector<double>> A(m, std::vector<double>(m + 1, 0.0));
    for (size_t j = 0; j < m; ++j)
    {
        // Column j comes from a unit impulse on row j applied to bodies at rest. Reading every
        // row's velocity afterwards gives the couplings without forming the matrix product, and
        // rows that share no body come out as zero.
        std::vector<double> vel(size_t(12 * (f.n + 1)), 0.0);
        applyRef(rows[j], 1.0, vel, f);
        for (size_t i = 0; i < m; ++i) A[i][j] = rowVelocity(rows[i], vel, f.n);
    }
    for (size_t i = 0; i < m; ++i)
    {
        A[i][m] = rhs[i];
        if (!std::isnan(fixed[i]))
        {
            // The row becomes an identity row, so elimination returns the given value while the
            // other rows still feel that impulse through column i. With fixed[i] = 0 the row drops
            // out of the system.
            for (size_t j = 0; j < m; ++j) A[i][j] = i == j ? 1.0 : 0.0;
            A[i][m] = fixed[i];
        }
    }
    // Gauss-Jordan elimination with partial pivoting clears each column above and below its pivot,
    // leaving a diagonal matrix. Starting j at p is enough because row p is already zero to the
    // left of it. Swapping rows does not reorder x, since the unknowns follow the columns. The
    // rows must be independent, or a pivot would be zero.
    for (size_t p = 0; p < m; ++p)
    {
        size_t best = p;
        for (size_t i = p + 1; i < m; ++i)
            if (std::fabs(A[i][p]) > std::fabs(A[best][p])) best = i;
        std::swap(A[p], A[best]);
        for (size_t i = 0; i < m; ++i)
        {
            if (i == p) continue;
            const double g = A[i][p] / A[p][p];
            for (size_t j = p; j <= m; ++j) A[i][j] -= g * A[p][j];
        }
    }
    std::vector<double> x(m);
    for (size_t i = 0; i < m; ++i) x[i] = A[i][m] / A[i][i];
    return x;
}

// Takes a snapshot of the current body velocities in the 12-doubles-per-body layout that
// rowVelocity reads. The last six entries of each body are only padding to that stride.
std::vector<double> velocities(const ChainFixture& f)
{
    std::vector<double> vel;
    for (int k = 0; k <= f.n; ++k)
    {
        const hkpVelocityAccumulator& a = f.acc(k);
        for (int i = 0; i < 3; ++i) vel.push_back(a.m_linearVelocity(i));
        for (int i = 0; i < 3; ++i) vel.push_back(a.m_angularVelocity(i));
        for (int i = 0; i < 6; ++i) vel.push_back(0.0);
    }
    return vel;
}

RefRow refFromStandard(int link, const hkp1Lin2AngJacobian& j)
{
    RefRow r;
    r.link = link;
    r.linear = true;
    for (int i = 0; i < 3; ++i)
    {
        r.lin[i] = j.m_linear0(i);
        r.angA[i] = j.m_angular[0](i);
        r.angB[i] = j.m_angular[1](i);
    }
    // The w of the linear part holds the row's right-hand side.
    r.bias = j.m_linear0(3);
    return r;
}

RefRow refFromAngular(int link, const hkp2AngJacobian& j)
{
    RefRow r;
    r.link = link;
    r.linear = false;
    for (int i = 0; i < 3; ++i)
    {
        r.lin[i] = 0.0;
        r.angA[i] = j.m_angular[0](i);
        r.angB[i] = j.m_angular[1](i);
    }
    // An angular row has no linear part to carry the bias, so it sits in the w of the second
    // angular vector.
    r.bias = j.m_angular[1](3);
    return r;
}

void fillStandard(ChainFixture& f, hkp1Lin2AngJacobian& j)
{
    // The bias of 0.3 goes into w, where refFromStandard picks it up again.
    f.randomVec(j.m_linear0, 0.3f);
    f.randomVec(j.m_angular[0], 0.0f);
    f.randomVec(j.m_angular[1], 0.0f);
}

struct SolveSetup
{
    hkpSolverInfo info;
    hkpConstraintSolver::StepValues step{0, 1.0f};
    hkReal tau = 0.6f, d = 1.0f;
};

// The dense rhs: tau_i (bias - s J.u) with blended = velocity.
std::vector<double> denseRhs(const std::vector<RefRow>& rows, const std::vector<double>& tau,
                             const ChainFixture& f, double s)
{
    // Reads the velocities as they are now, so the fixture passed in must not have been solved
    // yet. For tau 0.6, bias 0.3, s 1.5 and J.u 0.1 the entry is 0.6 * (0.3 - 0.15) = 0.09.
    const std::vector<double> vel = velocities(f);
    std::vector<double> r;
    for (size_t i = 0; i < rows.size(); ++i)
        r.push_back(tau[i] * (rows[i].bias - s * rowVelocity(rows[i], vel, f.n)));
    return r;
}

// A type-26 or type-27 chain of n links with random rows over the bodies of a chain fixture, written.
struct Chain2627Fixture
{
    ChainFixture f;
    int type;
    int rowsPerLink;
    int length;
    std::vector<hkUint8> buffer;
    // Points into buffer, so a copied fixture would still refer to the storage of the one it was
    // copied from.
    hkUint8* schema;
    // Holds double copies of the rows in the order of the solver's results: link by link, and
    // within a link row by row.
    std::vector<RefRow> rows;

    // The buffer's size uses length, and length is set from the chain type, so the members have to
    // stay declared in this order.
    Chain2627Fixture(int chainType, int n)
        : f(n), type(chainType), rowsPerLink(chainType == 26 ? 1 : 3),
          length(chainType == 26 ? hkpChainSolver::getChain26Length(n) : hkpChainSolver::getChain27Length(n)),
          buffer(size_t(length + 16), 0)
    {
        // Rounds the address up to a multiple of 16. An address ending in 8 moves on by 8 bytes,
        // and the shift is at most 15, which the 16 spare bytes cover.
        schema = reinterpret_cast<hkUint8*>((reinterpret_cast<hkUlong>(buffer.data()) + 15) & ~hkUlong(15));
        for (int k = 0; k < n; ++k)
            for (int i = 0; i < rowsPerLink; ++i)
            {
                // Rows start after a 16-byte head and take 48 bytes each. For type 27, link 2, row
                // 1 is row 7 overall and lies at 16 + 48 * 7 = 352.
                hkp1Lin2AngJacobian& j =
                    *reinterpret_cast<hkp1Lin2AngJacobian*>(schema + 16 + 48 * (rowsPerLink * k + i));
                fillStandard(f, j);
                rows.push_back(refFromStandard(k, j));
            }
        hkUint8* cursor = schema;
        // The writer runs after the rows are in place, because it works on the schema that already
        // contains them. It moves the cursor past the chain, which must agree with the length
        // computed up front.
        if (type == 26)
            hkpChainSolver::writeChainSchema26(n, 0.6f, 1.0f, f.offsets.data(), f.area.data(), cursor);
        else
            hkpChainSolver::writeChainSchema27(n, 0.6f, 1.0f, f.offsets.data(), f.area.data(), cursor);
        EXPECT_EQ(cursor - schema, length);
    }
    void solve(const hkpSolverInfo& info, hkReal* results)
    {
        const hkpConstraintSolver::StepValues step{0, 1.0f};
        if (type == 26)
            hkpChainSolver::solveChainSchema26(info, step, f.area.data(), schema, results);
        else
            hkpChainSolver::solveChainSchema27(info, step, f.area.data(), schema, results);
    }
};

struct Chain28Fixture
{
    ChainFixture f;
    // These are the link states handed to the writer. The solver works on the copy inside the
    // schema, so changes made here after write() do not reach it.
    std::vector<hkpChainLinkState> states;
    // The alignas applies to the vector object and not to its heap storage, which is why schema is
    // rounded up separately.
    alignas(16) std::vector<hkUint8> buffer;
    hkUint8* schema;
    hkpChain28Layout layout;
    std::vector<hkReal> results;
    // The chain keeps this array's address, and the export later puts one byte per link into it.
    // The fixture therefore has to stay where it is while its schema is in use.
    hkUint8 exported[64] = {};

    // Fills rows and states but leaves write() to the test, so that limits, increments, axis
    // states or whole rows can be changed first.
    Chain28Fixture(int n, hkReal limit) : f(n), states(size_t(n)), results(size_t(6 * n), 0.0f)
    {
        layout = hkpChainSolver::getChain28Layout(n);
        buffer.assign(size_t(layout.m_length + 16), 0);
        schema = reinterpret_cast<hkUint8*>((reinterpret_cast<hkUlong>(buffer.data()) + 15) & ~hkUlong(15));
        for (int k = 0; k < n; ++k)
        {
            // A link has three linear rows of 48 bytes, 144 in all, and three angular rows of 32
            // bytes, 96 in all, kept in two separate blocks. Link 2's second linear row is at
            // m_rows + 288 + 48.
            for (int i = 0; i < 3; ++i)
                fillStandard(
                    f, *reinterpret_cast<hkp1Lin2AngJacobian*>(schema + layout.m_rows + 144 * k + 48 * i));
            for (int i = 0; i < 3; ++i)
            {
                hkp2AngJacobian& j =
                    *reinterpret_cast<hkp2AngJacobian*>(schema + layout.m_angularRows + 96 * k + 32 * i);
                f.randomVec(j.m_angular[0], 0.0f);
                f.randomVec(j.m_angular[1], 0.2f);
                j.m_angular[0](3) = 1.0f;
            }
            hkpChainLinkState& st = states[size_t(k)];
            // Zeroed states start every axis free and without a per-step increment.
            memset(&st, 0, sizeof(st));
            for (int i = 0; i < 3; ++i)
            {
                // The two limits lie symmetrically about zero. A limit of 1e6 is far beyond the
                // impulses of these chains, so it leaves the axes free in practice.
                st.m_axes[i].m_first = limit;
                st.m_axes[i].m_second = -limit;
                st.m_axes[i].m_tau = 0.6f;
                st.m_axes[i].m_damping = 1.0f;
            }
        }
    }

    void write()
    {
        hkpChainDescription d = {};
        d.m_numLinks = hkUint32(f.n);
        // The chain's tau and the axes' tau are both 0.6, so one tau serves for all rows of the
        // dense reference.
        d.m_tau = 0.6f;
        d.m_damping = 1.0f;
        d.m_linearDiagScale = 1.0f;
        d.m_angularDiagScale = 1.0f;
        d.m_accumulatorOffsets = f.offsets.data();
        d.m_accumulators = f.area.data();
        d.m_linkStates = states.data();
        d.m_stateArray = exported;
        hkUint8* cursor = schema;
        hkpChainSolver::writeChainSchema(d, cursor);
        EXPECT_EQ(cursor - schema, layout.m_length);
    }

    // Reads the rows back from the schema in the order of the results: three linear, then three
    // angular for each link. Link k's angular axis i is therefore entry 6k + 3 + i.
    std::vector<RefRow> rows() const
    {
        std::vector<RefRow> r;
        for (int k = 0; k < f.n; ++k)
        {
            for (int i = 0; i < 3; ++i)
                r.push_back(refFromStandard(k, *reinterpret_cast<const hkp1Lin2AngJacobian*>(
                                                   schema + layout.m_rows + 144 * k + 48 * i)));
            for (int i = 0; i < 3; ++i)
                r.push_back(refFromAngular(k, *reinterpret_cast<const hkp2AngJacobian*>(
                                                  schema + layout.m_angularRows + 96 * k + 32 * i)));
        }
        return r;
    }

    // Returns the schema's own state, the one the solve updates, and not the input in states.
    hkpChainLinkState& state(int k)
    {
        return reinterpret_cast<hkpChainLinkState*>(schema + layout.m_states)[k];
    }

    // The factor decides whether the angular rows take their per-step increment in this call. The
    // default of 0 leaves their right-hand sides alone, so repeated solves see the same rows.
    void solve(hkReal firstMicroStepFactor = 0.0f)
    {
        hkpSolverInfo info;
        hkpConstraintSolver::StepValues step{0, firstMicroStepFactor};
        hkpChainSolver::solveChainSchema28(info, step, f.area.data(), schema, results.data());
    }
};
} // namespace

TEST(ChainSolver, Type28Lengths)
{
    EXPECT_EQ(hkpChainSolver::getChain28Layout(1).m_length, 1408);
    // A second link adds 1328 bytes. Its rows and matrices account for 144 + 96 + 960 = 1200 of
    // them.
    EXPECT_EQ(hkpChainSolver::getChain28Layout(2).m_length, 2736);
}

TEST(ChainSolver, SixBySixInverseAndTranspose)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> v(-1.0f, 1.0f);
    hkpChainMatrix6 m;
    // Adding 6 puts each diagonal entry at 5 or more, against five others of size at most 1, which
    // keeps the matrix well away from singular. The transpose is compared exactly because it only
    // moves values.
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) m(r, c) = v(rng) + (r == c ? 6.0f : 0.0f);
    hkpChainMatrix6 inv, prod, t;
    hkpChainMatrixOps::setInverse(inv, m);
    hkpChainMatrixOps::setMul(prod, m, inv);
    hkpChainMatrixOps::setTranspose(t, m);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c)
        {
            EXPECT_NEAR(prod(r, c), r == c ? 1.0f : 0.0f, 1e-5f);
            EXPECT_EQ(t(r, c), m(c, r));
        }
}

TEST(ChainSolver, Types26And27MatchDenseSolve)
{
    for (int type : {26, 27})
    {
        for (int n : {1, 4, 9})
        {
            Chain2627Fixture c(type, n);
            const std::vector<RefRow>& rows = c.rows;
            hkpSolverInfo info;
            // Must come before c.solve, which changes the velocities this reads. The NAN entries
            // in the next call mean that no row has a prescribed impulse.
            const std::vector<double> rhs =
                denseRhs(rows, std::vector<double>(rows.size(), 0.6), c.f, info.m_dampingDivTauVec(0));
            const std::vector<double> x = denseSolve(rows, rhs, c.f, std::vector<double>(rows.size(), NAN));
            std::vector<hkReal> results(rows.size(), 0.0f);
            c.solve(info, results.data());
            for (size_t i = 0; i < rows.size(); ++i)
                EXPECT_NEAR(results[i], x[i], 1e-3 * (1.0 + std::fabs(x[i])))
                    << type << " n " << n << " row " << i;
            // The solved rows now meet their right-hand sides: another solve from the new velocities adds
            // nothing (a chain solved twice is the chain solved once).
            std::vector<hkReal> again(rows.size(), 0.0f);
            // The right-hand side uses the blended velocities, so they have to follow the solved
            // ones. The second solve adds nothing when tau times the damping factor is 1: with
            // bias 0.3 and tau 0.6 the first solve brings J.u to 0.18, and 0.18 / 0.6 gives back
            // 0.3.
            for (hkpVelocityAccumulator& a : c.f.area) a.getBlendedLinearVelocity() = a.m_linearVelocity;
            for (hkpVelocityAccumulator& a : c.f.area) a.getBlendedAngularVelocity() = a.m_angularVelocity;
            c.solve(info, again.data());
            for (size_t i = 0; i < rows.size(); ++i)
                EXPECT_NEAR(again[i], 0.0, 1e-3 * (1.0 + std::fabs(x[i])))
                    << type << " n " << n << " row " << i;
        }
    }
}

TEST(ChainSolver, Type28FreeAxesMatchDenseSolve)
{
    for (int n : {1, 3, 8})
    {
        Chain28Fixture c(n, 1e6f);
        c.write();
        const std::vector<RefRow> rows = c.rows();
        hkpSolverInfo info;
        std::vector<double> tau(rows.size(), 0.6);
        const std::vector<double> x = denseSolve(rows, denseRhs(rows, tau, c.f, info.m_dampingDivTauVec(0)),
                                                 c.f, std::vector<double>(rows.size(), NAN));
        c.solve();
        for (size_t i = 0; i < rows.size(); ++i)
            EXPECT_NEAR(c.results[i], x[i], 1e-3 * (1.0 + std::fabs(x[i]))) << "n " << n << " row " << i;
        // A zero state word means that no axis of the link was held or switched off on the way.
        for (int k = 0; k < n; ++k) EXPECT_EQ(c.state(k).m_axisStates, 0);
    }
}

TEST(ChainSolver, Type28HoldsAnAxisBeyondItsLimitAndSwitchedOffAxesStayOff)
{
    // The free solution first, to place a limit below one axis's impulse.
    Chain28Fixture probe(3, 1e6f);
    probe.write();
    probe.solve();
    const hkReal v = probe.results[6 * 1 + 3 + 0]; // link 1, angular axis 0
    ASSERT_GT(std::fabs(v), 1e-3f);

    Chain28Fixture c(3, 1e6f);
    // Both fixtures have the same rows and bodies, so the free impulse here would again be v,
    // twice this limit and well past the point where the axis is held.
    const hkReal limit = std::fabs(v) * 0.5f;
    c.states[1].m_axes[0].m_first = limit;
    c.states[1].m_axes[0].m_second = -limit;
    c.states[2].setAxisState(1, hkpChainLinkState::AXIS_OFF);
    c.write();
    c.solve();
    const int expectedState = v > 0 ? hkpChainLinkState::AXIS_AT_FIRST : hkpChainLinkState::AXIS_AT_SECOND;
    EXPECT_EQ(c.state(1).getAxisState(0), expectedState);
    EXPECT_NEAR(c.results[6 + 3], v > 0 ? limit : -limit, 1e-5f);
    EXPECT_EQ(c.state(2).getAxisState(1), hkpChainLinkState::AXIS_OFF);
    // Entry 16 is link 2's angular axis 1. A switched-off axis must carry exactly zero, not merely
    // a small impulse.
    EXPECT_EQ(c.results[12 + 4], 0.0f);

    // The dense reference with the same two axes fixed.
    const std::vector<RefRow> rows = c.rows();
    std::vector<double> fixed(rows.size(), NAN);
    // The held axis acts as a known impulse and the other rows must settle around it. This checks
    // that the solver redistributes the load instead of clamping one result at the end.
    fixed[6 + 3] = v > 0 ? limit : -limit;
    fixed[12 + 4] = 0.0;
    hkpSolverInfo info;
    Chain28Fixture fresh(3, 1e6f); // same seed: the same bodies before the solve
    const std::vector<double> x = denseSolve(
        rows, denseRhs(rows, std::vector<double>(rows.size(), 0.6), fresh.f, info.m_dampingDivTauVec(0)),
        fresh.f, fixed);
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_NEAR(c.results[i], x[i], 1e-3 * (1.0 + std::fabs(x[i]))) << i;

    // The next call starts from the held state: it releases only when the row asks for it.
    std::fill(c.results.begin(), c.results.end(), 0.0f);
    c.solve();
    EXPECT_EQ(c.state(2).getAxisState(1), hkpChainLinkState::AXIS_OFF);
}

TEST(ChainSolver, Type28HoldsAnAxisOnlyBeyondOnePointZeroFiveTimesItsLimit)
{
    // A free axis whose impulse v reaches 1.05 F (1.05 the single-precision 1.0499999523162842) exactly or
    // stays below it is left free; just beyond it is held at F. The same at the second limit S below 0.
    Chain28Fixture probe(3, 1e6f);
    probe.write();
    probe.solve();
    const int link = 1, axis = 0;
    const hkReal v = probe.results[size_t(6 * link + 3 + axis)];
    ASSERT_GT(std::fabs(v), 1e-3f);
    const hkReal slack = 1.0499999523162842f;
    // The smallest limit whose slack reaches v's magnitude, and the one below it.
    const hkReal magnitude = std::fabs(v);
    // The division rounds, so the quotient can miss the wanted limit by a step either way. The
    // first loop moves up until the product reaches the magnitude, and the second moves down as
    // long as the next lower float still reaches it.
    hkReal reaching = magnitude / slack;
    while (slack * reaching < magnitude) reaching = std::nextafter(reaching, 1e30f);
    while (slack * std::nextafter(reaching, 0.0f) >= magnitude) reaching = std::nextafter(reaching, 0.0f);
    const hkReal short_ = std::nextafter(reaching, 0.0f);
    struct Case
    {
        hkReal m_limit;
        bool m_held;
    };
    const Case cases[] = {{reaching, false}, {short_, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_held ? "just beyond" : "reached");
        Chain28Fixture chain(3, 1e6f);
        // The limit on v's side; the other one far away.
        chain.states[link].m_axes[axis].m_first = v > 0 ? c.m_limit : 1e6f;
        chain.states[link].m_axes[axis].m_second = v > 0 ? -1e6f : -c.m_limit;
        chain.write();
        chain.solve();
        const int held = v > 0 ? hkpChainLinkState::AXIS_AT_FIRST : hkpChainLinkState::AXIS_AT_SECOND;
        EXPECT_EQ(chain.state(link).getAxisState(axis), c.m_held ? held : hkpChainLinkState::AXIS_FREE);
        // Exact equality is intended. A free axis must repeat the probe's impulse bit for bit, and
        // a held one must return the limit itself, not 1.05 times the limit.
        EXPECT_EQ(chain.results[size_t(6 * link + 3 + axis)],
                  c.m_held ? (v > 0 ? c.m_limit : -c.m_limit) : v);
    }
}

TEST(ChainSolver, Type28PerStepIncrementOnlyOnFirstMicroStep)
{
    Chain28Fixture c(2, 1e6f);
    c.states[0].m_axes[2].m_increment = 0.5f;
    c.write();
    // The offset 64 is the third 32-byte angular row of link 0, which matches axis 2 above. The
    // reference looks into the schema, so it shows what the solve writes.
    hkp2AngJacobian& row = *reinterpret_cast<hkp2AngJacobian*>(c.schema + c.layout.m_angularRows + 64);
    const hkReal before = row.rhs();
    c.solve(0.0f);
    EXPECT_EQ(row.rhs(), before);
    c.solve(1.0f);
    EXPECT_FLOAT_EQ(row.rhs(), before + 0.5f);
}

TEST(ChainSolver, NearSingularChainGivesNoNaN)
{
    Chain28Fixture c(4, 1e6f);
    // Link 1: all rows zero; link 2: two identical linear rows.
    memset(c.schema + c.layout.m_rows + 144, 0, 144);
    // Link 1 now has nothing to give its pivot block, and the copy below makes two lines of link
    // 2's block equal. Both edits come before write(), which builds the inverse pivots from the
    // rows.
    memset(c.schema + c.layout.m_angularRows + 96, 0, 96);
    memcpy(c.schema + c.layout.m_rows + 288 + 48, c.schema + c.layout.m_rows + 288, 48);
    c.write();
    // The floor holds: every pivot's inverse is finite.
    for (int k = 0; k < 4; ++k)
    {
        const hkpChainLinkMatrices& m =
            *reinterpret_cast<const hkpChainLinkMatrices*>(c.schema + c.layout.m_matrices + 960 * k);
        for (int r = 0; r < 6; ++r)
            for (int col = 0; col < 6; ++col) ASSERT_TRUE(std::isfinite(m.m_invPivot(r, col))) << k;
    }
    c.solve(1.0f);
    for (hkReal r : c.results) EXPECT_TRUE(std::isfinite(r));
    for (int b = 0; b <= 4; ++b)
    {
        EXPECT_TRUE(c.f.acc(b).m_linearVelocity.isOk3());
        EXPECT_TRUE(c.f.acc(b).m_angularVelocity.isOk3());
    }
}

TEST(ChainSolver, StateArrayAddressIsPointerWide)
{
    Chain28Fixture c(1, 1e6f);
    c.write();
    hkpChainDescription d = {};
    d.m_numLinks = 1;
    d.m_linearDiagScale = d.m_angularDiagScale = 1.0f;
    d.m_accumulatorOffsets = c.f.offsets.data();
    d.m_accumulators = c.f.area.data();
    d.m_linkStates = c.states.data();
    // The address needs more than 32 bits, so a stored value cut to 32 bits would differ. It is
    // only written and read back here: nothing solves or exports this chain, so it is never
    // followed.
    d.m_stateArray = reinterpret_cast<hkUint8*>(hkUlong(0x7f1234567890ull));
    hkUint8* cursor = c.schema;
    hkpChainSolver::writeChainSchema(d, cursor);
    hkUlong stored;
    // The head holds the type in byte 0, the link count from byte 4 and the full pointer from byte
    // 8.
    memcpy(&stored, c.schema + 8, sizeof(stored));
    EXPECT_EQ(stored, hkUlong(0x7f1234567890ull));
    EXPECT_EQ(c.schema[0], SCHEMA_TYPE_CHAIN_6D);
    hkUint16 n;
    memcpy(&n, c.schema + 4, 2);
    EXPECT_EQ(n, 1);
}

TEST(ChainSolver, SolveLoopsReachTheInstalledSolvers)
{
    // The writers have to be installed before solvePass, which finds the chain solver through the
    // schema type instead of being called on it directly.
    hkpJointAtomWriters::install();
    Chain28Fixture c(2, 1e6f);
    c.write();
    // Terminate the stream right after the chain.
    std::vector<hkUint8> stream(size_t(c.layout.m_length + 64), 0);
    hkUint8* s = reinterpret_cast<hkUint8*>((reinterpret_cast<hkUlong>(stream.data()) + 15) & ~hkUlong(15));
    // The zero bytes left after the copied chain end the stream. The pass must stop right there,
    // so its returned pointer also proves that it stepped over the chain by the full length.
    memcpy(s, c.schema, size_t(c.layout.m_length));
    std::vector<hkReal> temps(12, 0.0f);
    hkpSolverInfo info;
    hkpConstraintSolver::StepValues step{0, 0.0f};
    const void* end = hkpConstraintSolver::solvePass(info, step, s, c.f.area.data(), temps.data());
    EXPECT_EQ(static_cast<const hkUint8*>(end), s + c.layout.m_length);
    bool any = false;
    for (hkReal t : temps) any = any || t != 0.0f;
    EXPECT_TRUE(any);
}

TEST(ChainSolver, InterpolateAccumulatorPair)
{
    hkpVelocityAccumulator acc;
    memset(static_cast<void*>(&acc), 0, sizeof(acc));
    acc.m_linearVelocity.set(2.0f, 0.0f, 0.0f, 0.0f);
    acc.m_angularVelocity.set(0.0f, 4.0f, 0.0f, 0.0f);
    hkVector4 baseLin, baseAng;
    baseLin.setZero4();
    baseAng.setZero4();
    const hkVector4 scale(0.5f, 0.5f, 0.5f, 0.5f);
    // A quarter of the velocity goes to the blended value, 2 * 0.25 = 0.5, and the remaining 1.5
    // to the base. The angular 4 splits into 1 and 3 in the same way.
    hkpChainSolver::interpolateAccumulatorPair(acc, 0.25f, false, &baseLin, &baseAng, scale);
    EXPECT_FLOAT_EQ(acc.getBlendedLinearVelocity()(0), 0.5f);
    EXPECT_FLOAT_EQ(acc.getBlendedAngularVelocity()(1), 1.0f);
    EXPECT_FLOAT_EQ(baseLin(0), 1.5f);
    EXPECT_FLOAT_EQ(baseAng(1), 3.0f);
    // With the flag set and a fraction of 0, only the earlier blended values remain, scaled by
    // 0.5: 0.5 becomes 0.25 and 1 becomes 0.5. No base pointers are needed for this call.
    hkpChainSolver::interpolateAccumulatorPair(acc, 0.0f, true, HK_NULL, HK_NULL, scale);
    EXPECT_FLOAT_EQ(acc.getBlendedLinearVelocity()(0), 0.25f);
    EXPECT_FLOAT_EQ(acc.getBlendedAngularVelocity()(1), 0.5f);
}

TEST(ChainSolver, ZeroRightHandSidesApplyNoImpulse)
{
    ChainFixture f(3);
    for (hkpVelocityAccumulator& a : f.area)
    {
        // Current and blended velocities are both cleared, since either could otherwise leave a
        // non-zero right-hand side.
        a.m_linearVelocity.setZero4();
        a.m_angularVelocity.setZero4();
        a.getBlendedLinearVelocity().setZero4();
        a.getBlendedAngularVelocity().setZero4();
    }
    std::vector<hkUint8> buffer(size_t(hkpChainSolver::getChain27Length(3) + 16), 0);
    hkUint8* s = reinterpret_cast<hkUint8*>((reinterpret_cast<hkUlong>(buffer.data()) + 15) & ~hkUlong(15));
    for (int r = 0; r < 9; ++r)
    {
        hkp1Lin2AngJacobian& j = *reinterpret_cast<hkp1Lin2AngJacobian*>(s + 16 + 48 * r);
        fillStandard(f, j);
        // Removes the bias that fillStandard sets. With no bias and no velocity every sum is
        // exactly zero, so the checks below need no tolerance.
        j.m_linear0(3) = 0.0f;
    }
    hkUint8* cursor = s;
    hkpChainSolver::writeChainSchema27(3, 0.6f, 1.0f, f.offsets.data(), f.area.data(), cursor);
    std::vector<hkReal> results(9, 0.0f);
    hkpSolverInfo info;
    hkpChainSolver::solveChainSchema27(info, hkpConstraintSolver::StepValues{0, 1.0f}, f.area.data(), s,
                                       results.data());
    for (hkReal r : results) EXPECT_EQ(r, 0.0f);
    for (int b = 0; b <= 3; ++b) EXPECT_EQ(f.acc(b).m_linearVelocity.lengthSquared3(), 0.0f);
}

// ---- Export -----------------------------------------------------------------------------------------

namespace
{
// A stream of one header whose results (stride bytes apart, or none) the chain at the header's end
// exports, a second header with a plain linear row after it (its slot shows where the chain left the temps),
// and the end.
struct ChainExportStream
{
    // Impulse and residual fill only 8 of the 12 bytes, so an export that ignored the stride would
    // land in the wrong slot from the second row on.
    static constexpr int kStride = 12;
    static constexpr hkReal kUntouched = -777.0f;
    std::vector<hkUint8> m_buffer;
    hkUint8* m_stream = HK_NULL;
    // The 16 extra bytes leave room for one slot past the last row, which shows whether the export
    // writes too far.
    std::vector<hkUint8> m_slots;     // the chain's
    std::vector<hkUint8> m_nextSlots; // the plain row's
    hkpSolverInfo m_info;
    int m_numChainRows = 0;

    // Copies the chain's bytes, so it has to be built after the solve for the solved states to be
    // exported. The headers keep pointers into the slot vectors, which must not be resized
    // afterwards.
    ChainExportStream(const hkUint8* chain, int chainLength, int numChainRows, bool withResults)
        : m_slots(size_t(numChainRows * kStride + 16)), m_nextSlots(32), m_numChainRows(numChainRows)
    {
        // Four sub-steps of 1/240 s make a whole step of 1/60 s, so mixing up the two lengths
        // would change the residuals.
        m_info.m_subStepDeltaTime = 0.25f / 60.0f;
        m_info.m_numSteps = 4;
        fill(m_slots);
        fill(m_nextSlots);
        // Room for header, chain, second header, one 48-byte row, the end and the alignment shift.
        // The zero fill doubles as the end mark.
        m_buffer.assign(size_t(32 + chainLength + 32 + 48 + 16 + 16), 0);
        m_stream =
            reinterpret_cast<hkUint8*>((reinterpret_cast<hkUlong>(m_buffer.data()) + 15) & ~hkUlong(15));
        hkUint8* s = m_stream;
        header(s, withResults ? m_slots.data() : HK_NULL);
        memcpy(s, chain, size_t(chainLength));
        s += chainLength;
        header(s, m_nextSlots.data());
        hkp1dLinearBilateralSchema& row = *reinterpret_cast<hkp1dLinearBilateralSchema*>(s);
        row.m_jac.m_linear0.set(0.0f, 0.0f, 0.0f, 2.0f); // no velocity term: the slot is (temp, 2 fLin)
        row.m_jac.m_angular[0].setZero4();
        row.m_jac.m_angular[1].setZero4();
        // The type is stored in the row's first byte, inside the first float of m_linear0. It has
        // to be set after the vector, which would overwrite it.
        hkpSetSchemaType(s, SCHEMA_TYPE_1D_LINEAR);
    }
    static void fill(std::vector<hkUint8>& slots)
    {
        for (size_t i = 0; i + 4 <= slots.size(); i += 4) memcpy(&slots[i], &kUntouched, 4);
    }
    static void header(hkUint8*& s, void* results)
    {
        hkpJacobianHeaderSchema& h = *reinterpret_cast<hkpJacobianHeaderSchema*>(s);
        memset(&h, 0, sizeof(h));
        h.m_type = SCHEMA_TYPE_HEADER;
        h.m_solverResultStride = kStride;
        // Null results must suppress the writes to the slots, yet the chain still has to use up
        // its temps.
        h.m_solverResults = results;
        s += sizeof(h);
    }
    // Slot i of the chain: impulse and residual.
    hkReal impulse(int i) const { return realAt(m_slots, i * kStride); }
    hkReal residual(int i) const { return realAt(m_slots, i * kStride + 4); }
    static hkReal realAt(const std::vector<hkUint8>& v, int offset)
    {
        hkReal r;
        memcpy(&r, &v[size_t(offset)], 4);
        return r;
    }
    void run(const hkReal* temps, const hkpVelocityAccumulator* area)
    {
        hkpSolverExport::exportResultsWrapper(m_info, temps, m_stream, area);
    }
};

// A row's residual by the export rule, in double: rhs h - (J . blended velocities) numSteps h.
double refResidual(const RefRow& r, double rhs, const ChainFixture& f, const hkpSolverInfo& info)
{
    const hkpVelocityAccumulator& a = f.acc(r.link);
    const hkpVelocityAccumulator& b = f.acc(r.link + 1);
    double u = 0.0;
    for (int i = 0; i < 3; ++i)
    {
        if (r.linear)
            u += r.lin[i] *
                 (double(a.getBlendedLinearVelocity()(i)) - double(b.getBlendedLinearVelocity()(i)));
        u += r.angA[i] * double(a.getBlendedAngularVelocity()(i)) +
             r.angB[i] * double(b.getBlendedAngularVelocity()(i));
    }
    const double h = info.m_subStepDeltaTime;
    // With rhs 0.3, h = 1/240, four steps and u = 0.6, this gives 0.00125 - 0.01 = -0.00875.
    return rhs * h - u * double(info.m_numSteps) * h;
}

// Blended velocities of their own, so that the residuals' velocity term differs from the solve's.
void blendApart(ChainFixture& f)
{
    // Call this after the solve, which reads the blended velocities itself.
    for (int k = 0; k <= f.n; ++k)
    {
        hkpVelocityAccumulator& a = f.area[size_t(k + 1)];
        f.randomVec(a.getBlendedLinearVelocity(), 0.0f);
        f.randomVec(a.getBlendedAngularVelocity(), 0.0f);
    }
}
} // namespace

// Types 26 and 27 export one slot per row: the row's accumulated impulse and its residual from the
// bodies' blended velocities; the temps after the chain belong to the next constraint.
TEST(ChainSolver, Types26And27ExportEveryRowsImpulseAndResidual)
{
    for (int type : {26, 27})
        for (int n : {1, 4})
            for (bool withResults : {true, false})
            {
                SCOPED_TRACE(::testing::Message()
                             << "type " << type << " n " << n << " results " << withResults);
                Chain2627Fixture c(type, n);
                const std::vector<RefRow>& rows = c.rows;
                const int numRows = int(rows.size());
                std::vector<hkReal> temps(size_t(numRows + 1), 0.0f);
                c.solve(hkpSolverInfo(), temps.data());
                temps[size_t(numRows)] = 5.0f; // the plain row's
                blendApart(c.f);

                ChainExportStream stream(c.schema, c.length, numRows, withResults);
                stream.run(temps.data(), c.f.area.data());
                for (int i = 0; i < numRows; ++i)
                {
                    if (!withResults)
                    {
                        EXPECT_EQ(stream.impulse(i), ChainExportStream::kUntouched) << i;
                        continue;
                    }
                    EXPECT_EQ(stream.impulse(i), temps[size_t(i)]) << i;
                    const double expected =
                        refResidual(rows[size_t(i)], rows[size_t(i)].bias, c.f, stream.m_info);
                    EXPECT_NEAR(stream.residual(i), expected, 1e-5 * (1.0 + std::fabs(expected))) << i;
                }
                // The slot just past the chain's last row must keep its fill value.
                EXPECT_EQ(stream.impulse(numRows), ChainExportStream::kUntouched);
                // The plain row receives 5 only if the chain consumed exactly one temp per row,
                // with or without results.
                EXPECT_EQ(ChainExportStream::realAt(stream.m_nextSlots, 0), 5.0f);
                EXPECT_FLOAT_EQ(ChainExportStream::realAt(stream.m_nextSlots, 4),
                                2.0f * stream.m_info.m_dampingDivTau * stream.m_info.m_subStepDeltaTime);
            }
}

// Type 28 copies every link's axis states, as the solve left them, into the chain's state array (with or
// without results), and exports six slots per link: the link's linear rows', then its angular rows', the
// i-th linear and the i-th angular row being axis i's first and second slot. An axis held at its second
// limit S bounds its first slot's residual from below, one held at F its second slot's from above, by
// (limit / invEffMass) h / tau 1.5.
TEST(ChainSolver, Type28ExportsItsStatesAndSixSlotsALinkWithHeldAxesBounded)
{
    for (bool withResults : {true, false})
    {
        SCOPED_TRACE(withResults ? "with results" : "without results");
        // Limits of 0.5 either way on every axis: the free solution's angular impulses reach 4, so the
        // solve holds axes at both limits.
        Chain28Fixture c(3, 0.5f);
        c.states[1].setAxisState(0, hkpChainLinkState::AXIS_OFF);
        c.write();
        // Angular rows with an invEffMass of their own.
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 3; ++i)
                reinterpret_cast<hkp2AngJacobian*>(c.schema + c.layout.m_angularRows + 96 * k + 32 * i)
                    ->invEffMass() = 0.5f + 0.25f * hkReal(i + k);
        c.solve();
        int heldAt[4] = {};
        // Counts the axes in each of the four states, using the state value as index.
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 3; ++i) ++heldAt[c.state(k).getAxisState(i)];
        ASSERT_GT(heldAt[hkpChainLinkState::AXIS_AT_FIRST], 0);
        ASSERT_GT(heldAt[hkpChainLinkState::AXIS_AT_SECOND], 0);
        // Set after the solve, so that whatever differs from 0xee was put there by the export.
        memset(c.exported, 0xee, sizeof(c.exported));
        blendApart(c.f);
        std::vector<hkReal> temps(c.results);
        temps.push_back(5.0f); // the plain row's

        // The copied chain still holds the address of c.exported, so exporting the copy fills the
        // fixture's array.
        ChainExportStream stream(c.schema, c.layout.m_length, 18, withResults);
        stream.run(temps.data(), c.f.area.data());
        for (int k = 0; k < 3; ++k) EXPECT_EQ(c.exported[k], c.state(k).m_axisStates) << k;
        // Three links export three bytes, and the fourth must stay as it was.
        EXPECT_EQ(c.exported[3], 0xee);
        EXPECT_EQ(ChainExportStream::realAt(stream.m_nextSlots, 0), 5.0f);

        const std::vector<RefRow> rows = c.rows();
        const double h = stream.m_info.m_subStepDeltaTime;
        int bounded = 0;
        int boundsBinding = 0;
        for (int k = 0; k < 3; ++k)
            for (int r = 0; r < 6; ++r)
            {
                const int slot = 6 * k + r;
                if (!withResults)
                {
                    EXPECT_EQ(stream.impulse(slot), ChainExportStream::kUntouched) << slot;
                    continue;
                }
                EXPECT_EQ(stream.impulse(slot), temps[size_t(slot)]) << slot;
                const hkp2AngJacobian* angular =
                    r < 3 ? HK_NULL
                          : reinterpret_cast<const hkp2AngJacobian*>(c.schema + c.layout.m_angularRows +
                                                                     96 * k + 32 * (r - 3));
                // An angular row's rhs is where the solve left it (advanced per step).
                const double rhs = angular ? double(angular->rhs()) : rows[size_t(slot)].bias;
                double expected = refResidual(rows[size_t(slot)], rhs, c.f, stream.m_info);
                // Slots r and r + 3 belong to the same axis: slots 1 and 4 of a link are both axis
                // 1.
                const int axis = r % 3;
                const int state = c.state(k).getAxisState(axis);
                const hkpChainLinkState::Axis& ax = c.state(k).m_axes[axis];
                // Taken from the axis's angular row even when the slot is that of a linear row.
                const double invEffMass = reinterpret_cast<const hkp2AngJacobian*>(
                                              c.schema + c.layout.m_angularRows + 96 * k + 32 * axis)
                                              ->invEffMass();
                const double unbounded = expected;
                if (r < 3 && state == hkpChainLinkState::AXIS_AT_SECOND)
                {
                    // For S = -0.5, invEffMass 0.5, h = 1/240 and tau 0.6 the bound is -1 / 240 /
                    // 0.6 * 1.5, about -0.0104. A residual of -0.02 would be raised to it, while
                    // one of -0.005 would stay.
                    expected = std::max(expected, double(ax.m_second) / invEffMass * h / ax.m_tau * 1.5);
                    ++bounded;
                }
                if (r >= 3 && state == hkpChainLinkState::AXIS_AT_FIRST)
                {
                    expected = std::min(expected, double(ax.m_first) / invEffMass * h / ax.m_tau * 1.5);
                    ++bounded;
                }
                if (expected != unbounded) ++boundsBinding;
                EXPECT_NEAR(stream.residual(slot), expected, 1e-5 * (1.0 + std::fabs(expected))) << slot;
            }
        if (withResults)
        {
            // Each held axis bounds exactly one of its two slots, so the bounded slots must equal
            // the held axes in number.
            EXPECT_EQ(bounded,
                      heldAt[hkpChainLinkState::AXIS_AT_FIRST] + heldAt[hkpChainLinkState::AXIS_AT_SECOND]);
            // At least one bound has to change a residual, or the comparison above would also pass
            // with no bounds applied.
            EXPECT_GT(boundsBinding, 0);
        }
    }
}
