-- The binary workload: a ~20 MB file read whole, a byte string counted and
-- every occurrence found with string.find, a CRC-32 (Lua has none built in:
-- a table-driven one in Lua), the data written back.
local f = io.open("kor_bench_binary.dat", "rb")
local data = f:read("a")
f:close()
local n = #data
local count, at = 0, 1
while true do
   local s, e = string.find(data, "needle", at, true)
   if not s then break end
   count = count + 1
   at = e + 1
end
local found = 0
at = string.find(data, "needle", 1, true)
while at do
   found = found + 1
   at = string.find(data, "needle", at + 1, true)
end
local crc_table = {}
for i = 0, 255 do
   local c = i
   for _ = 1, 8 do
      if c & 1 == 1 then c = (c >> 1) ~ 0xEDB88320 else c = c >> 1 end
   end
   crc_table[i] = c
end
local crc = 0xFFFFFFFF
local byte = string.byte
for i = 1, n, 4096 do
   local chunk = { byte(data, i, math.min(i + 4095, n)) }
   for k = 1, #chunk do
      crc = (crc >> 8) ~ crc_table[(crc ~ chunk[k]) & 0xFF]
   end
end
crc = crc ~ 0xFFFFFFFF
local out = io.open("kor_bench_binary.out", "wb")
out:write(data)
out:close()
print(string.format("%d %d %d %08x", n, count, found, crc))
