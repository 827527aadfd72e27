-- Lua has no folder listing or wildcard copy of its own: LuaFileSystem
-- (Debian's lua-filesystem) lists the folders, io copies file by file.
local lfs = require("lfs")
local d = "kor_bench_files"
lfs.mkdir(d)
lfs.mkdir(d .. "/src")
lfs.mkdir(d .. "/dst")
for i = 1, 2000 do
   local f = io.open(d .. "/src/f" .. i .. ".txt", "wb")
   f:write("file number " .. i)
   f:close()
end
for name in lfs.dir(d .. "/src") do
   if name:match("%.txt$") then
      local src = io.open(d .. "/src/" .. name, "rb")
      local data = src:read("a")
      src:close()
      local dst = io.open(d .. "/dst/" .. name, "wb")
      dst:write(data)
      dst:close()
   end
end
local n, total = 0, 0
for name in lfs.dir(d .. "/dst") do
   if name:match("%.txt$") then
      n = n + 1
      total = total + lfs.attributes(d .. "/dst/" .. name, "size")
   end
end
for _, sub in ipairs({"src", "dst"}) do
   for name in lfs.dir(d .. "/" .. sub) do
      if name:match("%.txt$") then os.remove(d .. "/" .. sub .. "/" .. name) end
   end
   lfs.rmdir(d .. "/" .. sub)
end
lfs.rmdir(d)
print(n .. " " .. total)
