local parts = {}
for i = 1, 2000 do parts[#parts + 1] = "item" .. i end
local list = table.concat(parts, "\t")
local function extract(l, k)
   local idx = 0
   for item in string.gmatch(l, "[^\t]+") do
      idx = idx + 1
      if idx == k then return item end
   end
   return ""
end
local n, total = 0, 0
for _ in string.gmatch(list, "[^\t]+") do n = n + 1 end
for i = 1, n do total = total + #extract(list, i) end
print(n .. " " .. total)
