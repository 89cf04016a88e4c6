// What device.toml may hold: every value is checked when the profile loads,
// in arrays of tables as anywhere else, and a bad one is refused by its key.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "platform/profile.h"
#include "platform/test_support.h"

namespace {

using plat::testing::TempDeviceRoot;

struct Row {
    std::string text;
    std::string error;  // "" : accepted
};

void ExpectRows(const std::vector<Row>& rows) {
    for (const Row& r : rows) {
        TempDeviceRoot root(r.text);
        std::string error;
        const bool ok = plat::LoadProfile(&error);
        if (r.error.empty()) {
            EXPECT_TRUE(ok) << r.text << ": " << error;
        } else {
            EXPECT_FALSE(ok) << r.text;
            EXPECT_EQ(error, "device.toml: " + r.error) << r.text;
        }
    }
}

TEST(ProfileChecks, KeysInArraysOfTablesFollowTheSameRules) {
    const std::string asic = "[[drivers.asc1.asics]]\n";
    const std::string script = "[[drivers.cvd1.script]]\n";
    const std::string node = "[[drivers.hwi1.nodes]]\n";
    ExpectRows({
        {asic + "memory_mb = 256\n" + script + "wait = 1\nfail = 31\n" + node +
             "path = \"/power\"\ndevice_type = \"power-island\"\nreg = 0x4000\n",
         ""},
        {asic + "memory_mb = 1000000\n",
         "key 'drivers.asc1.asics.0.memory_mb' must be from 1 to 256"},
        {asic + "memory_mb = 8\n" + asic + "memory_mb = \"x\"\n",
         "key 'drivers.asc1.asics.1.memory_mb' must be an integer"},
        {asic + "bogus_key = 1\n", "unknown key 'drivers.asc1.asics.0.bogus_key'"},
        {asic + "eeprom = \"zz\"\n",
         "key 'drivers.asc1.asics.0.eeprom' must be whole hex byte pairs, not \"zz\""},
        {script + "wait = \"x\"\n", "key 'drivers.cvd1.script.0.wait' must be an integer"},
        {node + "path = 5\n", "key 'drivers.hwi1.nodes.0.path' must be a string"},
        {node + "path = \"/a\"\nreg = true\n",
         "key 'drivers.hwi1.nodes.0.reg' must be an integer or a string"},
        {"[drivers.mip1]\nerrors = [1, \"x\"]\n", "key 'drivers.mip1.errors.1' must be an integer"},
    });
}

TEST(ProfileChecks, NetworkPortsAndAddress) {
    ExpectRows({
        {"[network]\nbind = \"0.0.0.0\"\n[network.ports]\n22 = 0\n80 = 65535\n", ""},
        {"[network.ports]\n22 = 70000\n", "key 'network.ports.22' must be from 0 to 65535"},
        {"[network.ports]\n22 = -5\n", "key 'network.ports.22' must be from 0 to 65535"},
        {"[network.ports]\n22 = 4294967318\n", "key 'network.ports.22' must be from 0 to 65535"},
        {"[network.ports]\n70000 = 22\n",
         "key 'network.ports.70000' must be named a port from 0 to 65535"},
        {"[network]\nbind = \"not-an-ip\"\n",
         "key 'network.bind' must be an IPv4 address, not \"not-an-ip\""},
    });
}

TEST(ProfileChecks, FaultsAndAnswersNameADeviceAndARequestItTakes) {
    auto fault = [](const std::string& device, const std::string& request) {
        return "[[faults]]\ndevice = " + device + "\nrequest = " + request + "\nerror = 5\n";
    };
    ExpectRows({
        // Drivers by name or fault name, stores, volumes and the named points.
        {fault("\"mem1:\"", "8") + fault("\"MIP1:\"", "\"open\"") +
             fault("\"DSK1:\"", "\"CreatePartition\"") +
             fault("\"\\\\Customer\"", "\"DeleteFile\"") + fault("\"toolhelp\"", "\"snapshot\"") +
             fault("\"UEFI\"", "\"ReadBlocks\"") + fault("\"CVD1:\"", "\"debug_file\"") +
             fault("\"kernel\"", "0x01010000") + fault("\"WinSock\"", "\"recvfrom\""),
         ""},
        {fault("\"winsock\"", "\"read\""),
         "key 'faults.0.request' is not a request winsock takes: \"read\""},
        {fault("\"MEM1:\"", "{ a = 1 }"), "key 'faults.0.request' must be an integer or a string"},
        {fault("\"MEM1:\"", "[8]"), "key 'faults.0.request' must be an integer or a string"},
        {fault("\"MEM1:\"", "true"), "key 'faults.0.request' must be an integer or a string"},
        {fault("\"MEM1:\"", "-1"), "key 'faults.0.request' must be from 0 to 4294967295"},
        {fault("\"MEM1:\"", "\"bogus\""),
         "key 'faults.0.request' is not a request MEM1: takes: \"bogus\""},
        {fault("\"toolhelp\"", "8"),
         "key 'faults.0.request' is not a request toolhelp takes: a request code"},
        {fault("\"\\\\Customer\"", "\"snapshot\""),
         "key 'faults.0.request' is not a request \\Customer takes: \"snapshot\""},
        {fault("\"XYZ9:\"", "\"open\""), "key 'faults.0.device' names no device: XYZ9:"},
        {"[[faults]]\nrequest = \"open\"\n",
         "key 'faults.0.device' must be given: the device or call it fails"},
        {"[[faults]]\ndevice = \"MEM1:\"\n",
         "key 'faults.0.request' must be given: what MEM1: is to fail"},
        {"[[answers]]\ndevice = \"DSK9:\"\nrequest = 8\n", ""},
        {"[[answers]]\ndevice = \"nowhere\"\nrequest = 8\n",
         "key 'answers.0.device' names no device: nowhere"},
        {"[[answers]]\ndevice = \"DSK1:\"\nrequest = 8\ndata = \"zz\"\n",
         "key 'answers.0.data' must be whole hex byte pairs, not \"zz\""},
        {"[[answers]]\ndevice = \"DSK1:\"\nrequest = 8\ndata = \"abc\"\n",
         "key 'answers.0.data' must be whole hex byte pairs, not \"abc\""},
    });
}

TEST(ProfileChecks, DriverValuesOutsideTheirListsAndRanges) {
    ExpectRows({
        {"time_scale = 1000\n[drivers.eng1]\nengine_model = \"M35\"\nengine_fault = \"silent\"\n"
         "[drivers.cvd1]\nbeams_done = \"never\"\n[drivers.dsk2]\nkind = \"emmc\"\n"
         "[drivers.mem1]\nplatform_pool_size = 0\n[drivers.vek1]\nerase_ms = 0\n",
         ""},
        {"[drivers.eng1]\nengine_model = \"C41\"\n",
         "key 'drivers.eng1.engine_model' must be \"C40\" or \"M35\", not \"C41\""},
        {"[drivers.eng1]\nengine_fault = \"loud\"\n",
         "key 'drivers.eng1.engine_fault' must be \"\", \"silent\" or \"wrong_parity\", not "
         "\"loud\""},
        {"[drivers.cvd1]\nbeams_done = \"sometimes\"\n",
         "key 'drivers.cvd1.beams_done' must be \"selftest\", \"always\" or \"never\", not "
         "\"sometimes\""},
        {"[drivers.dsk2]\nkind = \"tape\"\n",
         "key 'drivers.dsk2.kind' must be \"disk\" or \"emmc\", not \"tape\""},
        {"[drivers.mem1]\nplatform_pool_size = -1\n",
         "key 'drivers.mem1.platform_pool_size' must be from 0 to 1073741824"},
        {"[drivers.mem1]\nplatform_pool_size = 1099511627776\n",
         "key 'drivers.mem1.platform_pool_size' must be from 0 to 1073741824"},
        {"[drivers.vek1]\nupgrade_ms = -1\n",
         "key 'drivers.vek1.upgrade_ms' must be from 0 to 4294967295"},
        {"[drivers.vek1]\nerase_ms = -5\n",
         "key 'drivers.vek1.erase_ms' must be from 0 to 4294967295"},
        {"[drivers.cvd1]\nwait_timeout_ms = -1\n",
         "key 'drivers.cvd1.wait_timeout_ms' must be from 0 to 4294967295"},
        {"[drivers.vek1]\ncrash_after_ms = -1\n",
         "key 'drivers.vek1.crash_after_ms' must be from 0 to 4294967295"},
        {"[drivers.i2c0]\neeprom = \"\"\n", "key 'drivers.i2c0.eeprom' must not be empty"},
        {"[drivers.i2c0]\neeprom = \"AB8\"\n",
         "key 'drivers.i2c0.eeprom' must be whole hex byte pairs, not \"AB8\""},
        {"[drivers.asc1]\nspd = \"\"\n", "key 'drivers.asc1.spd' must not be empty"},
        {"[drivers.asc1]\nspd = \"0g\"\n",
         "key 'drivers.asc1.spd' must be whole hex byte pairs, not \"0g\""},
        {"time_scale = 1e9\n", "key 'time_scale' must be from 1e-06 to 1000"},
        {"time_scale = 1e-7\n", "key 'time_scale' must be from 1e-06 to 1000"},
        {"[drivers.mip1]\nmemory_image = \"../../../../etc/passwd\"\n",
         "key 'drivers.mip1.memory_image' leaves the device root: ../../../../etc/passwd"},
        {"[drivers.mip1]\nmemory_image = \"/etc/passwd\"\n",
         "key 'drivers.mip1.memory_image' must be a path inside the device root, not /etc/passwd"},
    });
}

// A folder or a FIFO where the profile should be is refused by name, at once.
TEST(ProfileChecks, AProfileThatIsNoRegularFileIsRefused) {
    for (bool fifo : {false, true}) {
        TempDeviceRoot root;
        const std::string path = root.Path("device.toml");
        if (fifo)
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        else
            std::filesystem::create_directory(path);
        TempDeviceRoot::Reset();
        auto load = std::async(std::launch::async, [] {
            std::string error;
            bool ok = plat::LoadProfile(&error);
            return ok ? std::string("loaded") : error;
        });
        ASSERT_EQ(load.wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << "the start waits on a FIFO";
        EXPECT_EQ(load.get(), "device.toml: not a regular file");
    }
}

}  // namespace
