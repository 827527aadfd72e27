-- A recursive walk with LuaFileSystem (Debian's lua-filesystem).
local lfs = require("lfs")
local n = 0
local function walk(dir)
   for name in lfs.dir(dir) do
      if name ~= "." and name ~= ".." then
         local path = dir .. "/" .. name
         if lfs.attributes(path, "mode") == "directory" then
            walk(path)
         elseif name:lower():match("%.txt$") then
            n = n + 1
         end
      end
   end
end
walk("kor_bench_tree")
print(n)
