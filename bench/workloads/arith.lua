local n, f = 0, 0.0
for i = 1, 300000 do
   n = (n + i * 7) % 1000003
   f = f + i / 4.0
   if n > 500000 then n = n - 1 end
end
print(n .. " " .. math.floor(f / 100))
