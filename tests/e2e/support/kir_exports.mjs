// Small registry exports for the import steps: the KIR student (ktan) and employee (kped) workbooks with
// the registry's column headers and a few people each.

import path from "node:path";

import { writeXlsx } from "./xlsx.mjs";

// The registry's column headers, in the registry's order; only the ones the people below fill carry values.
const STUDENT_HEADERS = [
  "Oktatási azonosító", "Viselt név", "Anyja neve", "Születési dátum", "Nem", "Sajátos nevelési igényű",
  "Beilleszkedéssel, tanulási, magatartási nehézséggel küzd", "Intézmény OM azonosítója",
  "Ügyviteli hely azonosítója", "Ügyviteli hely címe", "Jogviszony státusza", "Jogviszony kezdete",
  "Egyéni munkarend", "Vendégtanuló",
];
const EMPLOYEE_HEADERS = [
  "Oktatási azonosító", "Viselt név", "Anyja neve", "Születési dátum", "Nem", "Végzettség szintje",
  "Intézmény OM azonosítója", "Kiemelt feladatellátási hely azonosítója", "Jogviszony státusza",
  "Jogviszony típusa", "Vezetői beosztás", "Munkaidő mértéke", "Heti munkaidő", "Munkakör megnevezése",
];

const STUDENTS = [
  ["72345678901", "Kovács Anna", "Szabó Éva", "2015.03.04", "Nő", "Nem", "Nem", "123456", "001",
   "1011 Budapest, Fő utca 1.", "Aktív", "2021.09.01", "Nem", "Nem"],
  ["72345678912", "Nagy Bence", "Tóth Ilona", "2014.11.20", "Férfi", "Nem", "Igen", "123456", "001",
   "1011 Budapest, Fő utca 1.", "Aktív", "2020.09.01", "Nem", "Nem"],
  ["72345678923", "Horváth Dóra", "Kiss Mária", "2015.06.15", "Nő", "Igen", "Nem", "123456", "002",
   "1012 Budapest, Mellék utca 2.", "Aktív", "2021.09.01", "Nem", "Nem"],
];
const EMPLOYEES = [
  ["71234567890", "Fekete Zoltán", "Varga Ágnes", "1975.02.11", "Férfi", "Mesterképzés", "123456", "001",
   "Aktív", "Közalkalmazott", "Igen", "Teljes munkaidő", "40", "Intézményvezető"],
  ["71234567801", "Molnár Katalin", "Balogh Erzsébet", "1982.08.30", "Nő", "Alapképzés", "123456", "001",
   "Aktív", "Közalkalmazott", "Nem", "Teljes munkaidő", "40", "Tanító"],
];

export function writeStudentExport(folder) {
  const file = path.join(folder, "ktan_tanulok.xlsx");
  writeXlsx(file, [{ name: "Tanulók", rows: [STUDENT_HEADERS, ...STUDENTS] }]);
  return { file, people: STUDENTS.length, firstName: STUDENTS[0][1] };
}

export function writeEmployeeExport(folder) {
  const file = path.join(folder, "kped_alkalmazottak.xlsx");
  writeXlsx(file, [{ name: "Alkalmazottak", rows: [EMPLOYEE_HEADERS, ...EMPLOYEES] }]);
  return { file, people: EMPLOYEES.length, firstName: EMPLOYEES[0][1] };
}

// A student export of `count` generated students (distinct identifiers and names, some of them long, a few
// sites and dates), for measuring the pages at a school's size. The student numbered n (the last word of her
// name) is a guest student when n is a multiple of 11.
export function writeLargeStudentExport(folder, count) {
  const surnames = ["Kovács", "Nagy", "Tóth", "Szabó", "Horváth", "Varga", "Kiss", "Molnár", "Németh", "Farkas"];
  const given = ["Anna", "Bence", "Csenge", "Dávid", "Eszter", "Ferenc", "Gréta", "Hunor", "Ilona", "János"];
  const rows = [];
  for (let n = 0; n < count; n++) {
    const id = String(72000000000 + n * 7);
    // Every seventh has the long double names of a large school, which the list must wrap, not widen for.
    const long = n % 7 === 0 ? `-${surnames[(n + 4) % 10]}né Szentgyörgyi-Baranyai` : "";
    const name = `${surnames[n % 10]}${long} ${given[Math.floor(n / 10) % 10]} ${n}`;
    const month = String((n % 12) + 1).padStart(2, "0");
    const day = String((n % 28) + 1).padStart(2, "0");
    rows.push([id, name, `${surnames[(n + 3) % 10]} ${given[(n + 5) % 10]}`, `2012.${month}.${day}`,
               n % 2 ? "Férfi" : "Nő", n % 17 === 0 ? "Igen" : "Nem", n % 13 === 0 ? "Igen" : "Nem", "123456",
               "001", "1011 Budapest, Fő utca 1.", "Aktív", "2020.09.01", "Nem", n % 11 === 0 ? "Igen" : "Nem"]);
  }
  const file = path.join(folder, "ktan_tanulok.xlsx");
  writeXlsx(file, [{ name: "Tanulók", rows: [STUDENT_HEADERS, ...rows] }]);
  return { file, people: count, firstName: rows[0][1] };
}
