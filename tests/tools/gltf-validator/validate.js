// Runs the glTF validator on each file named and prints its report as JSON, one per line;
// exits 1 when any report has an error or a warning.
'use strict';
const fs = require('fs');
const validator = require('gltf-validator');

async function main() {
    let failed = false;
    for (const path of process.argv.slice(2)) {
        const report = await validator.validateBytes(new Uint8Array(fs.readFileSync(path)), {
            uri: path,
            maxIssues: 0,
            externalResourceFunction: () => Promise.reject(new Error('no external resources expected')),
        });
        const issues = report.issues;
        if (issues.numErrors > 0 || issues.numWarnings > 0)
            failed = true;
        console.log(JSON.stringify({
            file: path,
            errors: issues.numErrors,
            warnings: issues.numWarnings,
            infos: issues.numInfos,
            hints: issues.numHints,
            messages: issues.messages.filter((m) => m.severity <= 1),
            info: report.info,
        }));
    }
    process.exit(failed ? 1 : 0);
}

main().catch((error) => {
    console.error(error);
    process.exit(2);
});
