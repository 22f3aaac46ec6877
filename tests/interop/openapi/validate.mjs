// Validates OpenAPI documents against the official OpenAPI 3.1 schema with an
// independent validator, and resolves every $ref they hold.
//   node validate.mjs <document.json>...
import { readFile } from "node:fs/promises";
import { Validator } from "@seriousme/openapi-schema-validator";

let failed = 0;
for (const file of process.argv.slice(2)) {
  const doc = JSON.parse(await readFile(file, "utf8"));
  const validator = new Validator();
  const res = await validator.validate(doc);
  if (!res.valid) {
    failed++;
    console.error(`${file}: not a valid OpenAPI document`);
    console.error(JSON.stringify(res.errors, null, 2));
    continue;
  }
  if (validator.version !== "3.1") {
    failed++;
    console.error(`${file}: OpenAPI ${validator.version}, want 3.1`);
    continue;
  }
  try {
    validator.resolveRefs();
  } catch (e) {
    failed++;
    console.error(`${file}: unresolved reference: ${e.message}`);
    continue;
  }
  console.log(`${file}: valid OpenAPI ${doc.openapi}`);
}
process.exit(failed ? 1 : 0);
